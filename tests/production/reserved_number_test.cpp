/*
 * Follows single numbers through ReservedNumber, which owns a reservation and gives it back to its
 * source on destruction unless the board's record was kept. A counting source notes each commit
 * and release, so the tests can tell a number that was given back once from one that was given
 * back twice or not at all. Scopes end on purpose in the middle of a test, because the destructor
 * is what is being watched.
 */
#include "production/reserved_number.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kt::production {
namespace {

/// Hands out 100, 101, ... and notes what comes back.
struct CountingSource final : IdSysSource {
    std::uint32_t next = 100;
    bool refuses = false;
    std::vector<std::uint32_t> committed, released;

    std::optional<std::uint32_t> reserve(std::string& error) override {
        if (refuses) {
            error = "counter cannot be advanced";
            return std::nullopt;
        }
        return next++;
    }
    bool commit(std::uint32_t idSys, std::string&) override {
        committed.push_back(idSys);
        return true;
    }
    void release(std::uint32_t idSys) noexcept override { released.push_back(idSys); }
};

TEST(ReservedNumber, GoesBackOnEveryPathButAKeptRecord) {
    CountingSource source;
    std::string error;
    {
        auto failed = ReservedNumber::reserve(source, error);
        ASSERT_TRUE(failed && failed->holds());
        EXPECT_EQ(failed->number(), 100u);
    }
    try {
        // Number 101 is never released by hand; unwinding the stack destroys its owner and that
        // gives it back.
        auto thrown = ReservedNumber::reserve(source, error);
        throw std::runtime_error("the board's step threw");
    } catch (const std::runtime_error&) {
    }
    {
        auto verifiedButNotRecorded = ReservedNumber::reserve(source, error);
        // markVerified() commits 102 but does not end the ownership, so 102 turns up in both lists
        // below.
        ASSERT_TRUE(verifiedButNotRecorded->markVerified(error));
    }
    {
        auto kept = ReservedNumber::reserve(source, error);
        ASSERT_TRUE(kept->markVerified(error));
        // From here the destructor leaves 103 alone, which is why 103 is committed and not
        // released.
        kept->keptWithTheRecord();
    }
    EXPECT_EQ(source.released, (std::vector<std::uint32_t>{100, 101, 102}));
    EXPECT_EQ(source.committed, (std::vector<std::uint32_t>{102, 103}));
}

TEST(ReservedNumber, AMoveHandsTheNumberOverAndAnAssignmentGivesTheOldOneBack) {
    CountingSource source;
    std::string error;
    {
        ReservedNumber held;
        EXPECT_FALSE(held.holds());
        // The temporary is destroyed right after the assignment and must hold nothing by then, or
        // 100 would be released while held still owns it.
        held = std::move(*ReservedNumber::reserve(source, error));
        ReservedNumber movedTo(std::move(held));
        EXPECT_FALSE(held.holds());
        EXPECT_EQ(movedTo.number(), 100u);
        // Taking over 101 first has to let go of 100, as no other owner is left to return it.
        movedTo = std::move(*ReservedNumber::reserve(source, error));
        EXPECT_EQ(source.released, std::vector<std::uint32_t>{100});
        EXPECT_EQ(movedTo.number(), 101u);
    }
    EXPECT_EQ(source.released, (std::vector<std::uint32_t>{100, 101})) << "each once";

    source.refuses = true;
    EXPECT_FALSE(ReservedNumber::reserve(source, error));
    EXPECT_EQ(error, "counter cannot be advanced");
}

} // namespace
} // namespace kt::production
