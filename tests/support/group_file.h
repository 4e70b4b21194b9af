#pragma once

#include "ports/group_database.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kt::test {

/// A group database kept in a file of the group file's form
/// (name:password:gid:member,member), read at every question so that a test
/// may rewrite it. A stand-in for the system's database.
class GroupFile final : public ports::GroupDatabase {
public:
    explicit GroupFile(std::filesystem::path file) : m_file(std::move(file)) {}

    std::optional<std::string> nameOf(gid_t gid) const override {
        for (const auto& entry : entries())
            if (entry.gid == gid)
                return entry.name;
        return std::nullopt;
    }
    std::optional<gid_t> numberOf(const std::string& name) const override {
        for (const auto& entry : entries())
            if (entry.name == name)
                return entry.gid;
        return std::nullopt;
    }
    std::vector<gid_t> groupsOf(const std::string& user, gid_t primary) const override {
        std::vector<gid_t> groups{primary};
        for (const auto& entry : entries())
            if (std::find(entry.members.begin(), entry.members.end(), user) != entry.members.end())
                groups.push_back(entry.gid);
        return groups;
    }

private:
    struct Entry {
        std::string name;
        gid_t gid = 0;
        std::vector<std::string> members;
    };

    std::vector<Entry> entries() const {
        std::vector<Entry> entries;
        std::ifstream in(m_file);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, ':');)
                fields.push_back(field);
            if (fields.size() < 3)
                continue;
            Entry entry{fields[0], 0, {}};
            const auto& number = fields[2];
            if (std::from_chars(number.data(), number.data() + number.size(), entry.gid).ec !=
                std::errc{})
                continue;
            if (fields.size() > 3) {
                std::istringstream members(fields[3]);
                for (std::string member; std::getline(members, member, ',');)
                    entry.members.push_back(member);
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    std::filesystem::path m_file;
};

/// A made-up login of `user` (uid and primary group `id`) holding `loginGroups`
/// now, whose memberships are recorded in `groupFile`.
inline ports::LoginIdentity madeUpLogin(const std::string& user, unsigned id,
                                        std::vector<gid_t> loginGroups,
                                        const std::filesystem::path& groupFile) {
    ports::LoginIdentity login;
    login.uid = id;
    login.primaryGid = id;
    login.user = user;
    login.loginGroups = std::move(loginGroups);
    login.groups = std::make_shared<GroupFile>(groupFile);
    return login;
}

} // namespace kt::test
