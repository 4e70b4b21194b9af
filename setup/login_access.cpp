/*
 * Words one group-membership line, with root, membership held, access without the group and a real
 * lack of it as the four outcomes.
 */
#include "setup/login_access.h"

#include "ports/node_access.h"

namespace kt::setup {

SetupCheck groupMembershipCheck(const std::string& group, const std::string& forWhat,
                                const ports::LoginIdentity& login, bool opensAnyway) {
    SetupCheck check{"user " + login.user + " in group " + group + " (" + forWhat + ")", true, {}};
    // Root is settled before the group lookup, since membership does not decide its access.
    if (login.uid == 0) {
        check.detail = "running as root, which may open every device";
        return check;
    }
    const std::string problem = ports::groupMembershipProblem(group, login);
    if (problem.empty()) {
        check.detail = login.user + " is in group " + group + ", and this login has it";
    } else if (opensAnyway) {
        // ok stays true here; only the note marks the line as information.
        check.note = SetupCheck::Note::Info;
        check.detail = "this login opens it without the group, so nothing to do here (other "
                       "logins may need it: " +
                       problem + ")";
    } else {
        check.ok = false;
        check.detail = problem;
    }
    return check;
}

} // namespace kt::setup
