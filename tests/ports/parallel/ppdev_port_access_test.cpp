#include "ports/parallel/ppdev_port_access.h"

#include "support/denied_device.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Stand-in parallel ports. This file defines ioctl(), so the backend's calls in
// this test program land here: requests on a registered file act like ppdev on
// a port (the kernel refuses data writes before the claim, so this does too);
// everything else goes on to the C library. A free function cannot carry a
// context, hence the one registry.
// ---------------------------------------------------------------------------
namespace {

struct FakePort {
    std::vector<std::string> log; // "claim", "dir 0", "data 0x06", "release"
    bool claimed = false;
    bool blocksClaim = false; // another holder: the claim sleeps
    int dataDirError = 0;     // errno for PPDATADIR, 0 for success
    int writeError = 0;       // errno for PPWDATA, 0 for success
};

std::map<std::pair<dev_t, ino_t>, FakePort>& fakePorts() {
    static std::map<std::pair<dev_t, ino_t>, FakePort> ports;
    return ports;
}

FakePort* fakeFor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return nullptr;
    const auto it = fakePorts().find({st.st_dev, st.st_ino});
    return it == fakePorts().end() ? nullptr : &it->second;
}

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

int failWith(int error) {
    errno = error;
    return -1;
}

int fakeIoctl(FakePort& port, unsigned long request, void* arg) {
    switch (request) {
    case PPCLAIM:
        if (port.blocksClaim) {
            // Sleeps like the kernel's claim: only a signal ends it early.
            timespec ten{10, 0};
            if (::nanosleep(&ten, nullptr) != 0)
                return failWith(errno);
        }
        port.claimed = true;
        port.log.push_back("claim");
        return 0;
    case PPRELEASE:
        if (!port.claimed)
            return failWith(EINVAL);
        port.claimed = false;
        port.log.push_back("release");
        return 0;
    case PPDATADIR:
        if (!port.claimed)
            return failWith(EINVAL);
        if (port.dataDirError != 0)
            return failWith(port.dataDirError);
        port.log.push_back("dir " + std::to_string(*static_cast<int*>(arg)));
        return 0;
    case PPWDATA:
        if (!port.claimed)
            return failWith(EINVAL);
        if (port.writeError != 0)
            return failWith(port.writeError);
        port.log.push_back("data " + hexByte(*static_cast<unsigned char*>(arg)));
        return 0;
    default:
        return failWith(ENOTTY);
    }
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (FakePort* port = fakeFor(fd))
        return fakeIoctl(*port, request, arg);
    using Real = int (*)(int, unsigned long, ...);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

namespace kt::ports::parallel {
namespace {

// A /proc/sys/dev/parport and a /dev in a temporary directory.
class FakeTree {
public:
    FakeTree() {
        std::string pattern = (fs::temp_directory_path() / "ppdev-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        fs::create_directories(proc() / "default"); // the kernel keeps one; it is no port
        fs::create_directories(dev());
    }
    ~FakeTree() {
        fakePorts().clear();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    FakeTree(const FakeTree&) = delete;
    FakeTree& operator=(const FakeTree&) = delete;

    /// Lets another user look into the tree (mkdtemp makes it the owner's alone).
    void openToEveryone() {
        fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    }

    fs::path proc() const { return m_root / "proc"; }
    fs::path dev() const { return m_root / "dev"; }

    /// parportN in the kernel's list, with `baseAddr` as the content of base-addr.
    void listPort(unsigned index, const std::string& baseAddr,
                  const std::string& active = "none\n") {
        const fs::path dir = proc() / ("parport" + std::to_string(index));
        fs::create_directories(dir / "devices");
        write(dir / "base-addr", baseAddr);
        write(dir / "devices" / "active", active);
    }
    /// /dev/parportN as a plain file: what the C library's ioctl refuses.
    fs::path plainNode(unsigned index) {
        const fs::path node = dev() / ("parport" + std::to_string(index));
        write(node, "");
        return node;
    }
    /// /dev/parportN answering like ppdev on a port.
    FakePort& fakeNode(unsigned index) {
        const fs::path node = plainNode(index);
        struct stat st {};
        if (::stat(node.c_str(), &st) != 0)
            throw std::runtime_error("stat failed");
        return fakePorts()[{st.st_dev, st.st_ino}];
    }

private:
    static void write(const fs::path& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }
    fs::path m_root;
};

std::vector<std::string> data(std::initializer_list<unsigned> bytes) {
    std::vector<std::string> out;
    for (unsigned b : bytes)
        out.push_back("data " + hexByte(b));
    return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// --- Finding the port for an address ---------------------------------------

struct LookupCase {
    const char* name;
    std::vector<std::pair<unsigned, std::string>> listed; // index, base-addr content
    std::uint16_t address;
    int expectedIndex;        // claimed parportN, or -1: no such port
    const char* expectedText; // for -1: the message
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class PortLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(PortLookup, ClaimsThePortTheKernelListsAtThatAddress) {
    const LookupCase& c = GetParam();
    FakeTree tree;
    std::map<unsigned, FakePort*> nodes;
    for (const auto& [index, baseAddr] : c.listed) {
        tree.listPort(index, baseAddr);
        nodes[index] = &tree.fakeNode(index);
    }
    std::ostringstream diag;
    PpdevPortAccess access(tree.proc(), tree.dev(), diag);

    const bool opened = access.open(c.address);

    if (c.expectedIndex < 0) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(access.lastErrorKind(), PortError::NoSuchPort);
        EXPECT_EQ(access.lastError(), c.expectedText);
        EXPECT_FALSE(access.claimedAddress());
    } else {
        ASSERT_TRUE(opened) << access.lastError();
        EXPECT_EQ(access.lastError(), "");
        EXPECT_EQ(access.claimedAddress(), c.address);
    }
    for (const auto& [index, node] : nodes) {
        const bool chosen = static_cast<int>(index) == c.expectedIndex;
        EXPECT_EQ(node->claimed, chosen) << "parport" << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ppdev, PortLookup,
    testing::Values(
        LookupCase{"LegacyAddressOnParport0", {{0, "888\t1912\n"}}, 0x378, 0, ""},
        LookupCase{"SecondPort", {{0, "888\t1912\n"}, {1, "956\t0\n"}}, 0x3BC, 1, ""},
        LookupCase{"PciCardAfterAGap", {{0, "888\t1912\n"}, {2, "12304\t12296\n"}}, 0x3010, 2, ""},
        LookupCase{"NoTrailingNewline", {{3, "632\t1656"}}, 0x278, 3, ""},
        LookupCase{"UnreadableEntrySkipped", {{0, "garbage\n"}, {1, "888\t0\n"}}, 0x378, 1, ""},
        LookupCase{"NoMatchListsTheKnownPortsInIndexOrder",
                   {{10, "956\t0\n"}, {2, "632\t0\n"}, {0, "12304\t12296\n"}},
                   0x378,
                   -1,
                   "no parallel port at I/O address 0x378 (the kernel lists: 0x3010, 0x278, "
                   "0x3bc)"},
        // Cutting the kernel's value to 16 bits would wrongly match 0x378.
        LookupCase{"BaseAboveSixteenBitsNeverMatches",
                   {{0, "66424\t0\n"}},
                   0x378,
                   -1,
                   "no parallel port at I/O address 0x378 (the kernel lists: 0x10378)"},
        LookupCase{"KernelListsNone",
                   {},
                   0x378,
                   -1,
                   "no parallel port at I/O address 0x378 (the kernel lists: none)"}),
    [](const testing::TestParamInfo<LookupCase>& row) { return std::string(row.param.name); });

// --- Failed opens: one precise line for the operator -------------------------

struct OpenFailureCase {
    const char* name;
    void (*setUp)(FakeTree&);
    PortError kind;
    std::vector<std::string> mentions;
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenFailure : public testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailure, SaysWhyOnOneLine) {
    const OpenFailureCase& c = GetParam();
    FakeTree tree;
    c.setUp(tree);
    std::ostringstream diag;
    PpdevPortAccess access(tree.proc(), tree.dev(), diag);

    EXPECT_FALSE(access.open(0x378));

    EXPECT_EQ(access.lastErrorKind(), c.kind);
    const std::string message = access.lastError();
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    for (const std::string& part : c.mentions) {
        // "{dev}" stands for the tree's device directory.
        std::string expected = part;
        if (const auto at = expected.find("{dev}"); at != std::string::npos)
            expected.replace(at, 5, tree.dev().string());
        EXPECT_NE(message.find(expected), std::string::npos)
            << "'" << message << "' lacks '" << expected << "'";
    }
    EXPECT_FALSE(access.claimedAddress());
}

INSTANTIATE_TEST_SUITE_P(
    Ppdev, OpenFailure,
    testing::Values(
        OpenFailureCase{"ModuleNotLoaded",
                        [](FakeTree& fake) { fs::remove_all(fake.proc()); },
                        PortError::DriverNotLoaded,
                        {"not loaded", "modprobe"}},
        OpenFailureCase{"NoDeviceNode",
                        [](FakeTree& fake) {
                            fake.listPort(0, "956\t0\n");
                            fake.listPort(1, "888\t0\n");
                        },
                        PortError::NoDeviceNode,
                        {"{dev}/parport1", "0x378", "modprobe ppdev"}},
        // The C library's ioctl answers ENOTTY for a plain file.
        OpenFailureCase{"PlainFileWhereTheDeviceShouldBe",
                        [](FakeTree& fake) {
                            fake.listPort(0, "888\t0\n");
                            fake.plainNode(0);
                        },
                        PortError::NotAParport,
                        {"{dev}/parport0 is not a parallel-port device", "claim"}},
        OpenFailureCase{"OtherCharacterDevice",
                        [](FakeTree& fake) {
                            fake.listPort(0, "888\t0\n");
                            fs::create_symlink("/dev/null", fake.dev() / "parport0");
                        },
                        PortError::NotAParport,
                        {"is not a parallel-port device"}},
        OpenFailureCase{"PrinterDriverHoldsThePort",
                        [](FakeTree& fake) {
                            fake.listPort(0, "888\t0\n", "lp0\n");
                            fake.fakeNode(0);
                        },
                        PortError::Busy,
                        {"parport0 at 0x378 is in use by lp0", "rmmod lp"}},
        OpenFailureCase{"AnotherProgramHoldsThePort",
                        [](FakeTree& fake) {
                            fake.listPort(0, "888\t0\n", "ppdev0\n");
                            fake.fakeNode(0);
                        },
                        PortError::Busy,
                        {"in use by ppdev0", "another program"}},
        // The holder shows up only after the look at the active device: the claim sleeps.
        OpenFailureCase{"ClaimThatWouldSleepIsCutShort",
                        [](FakeTree& fake) {
                            fake.listPort(0, "888\t0\n");
                            fake.fakeNode(0).blocksClaim = true;
                        },
                        PortError::Busy,
                        {"stayed busy for 500 ms"}},
        OpenFailureCase{"DataDirectionRefused",
                        [](FakeTree& fake) {
                            fake.listPort(0, "888\t0\n");
                            fake.fakeNode(0).dataDirError = EIO;
                        },
                        PortError::SystemError,
                        {"data lines", "output", "{dev}/parport0"}}),
    [](const testing::TestParamInfo<OpenFailureCase>& row) { return std::string(row.param.name); });

TEST(PpdevOpen, FailedSetupReleasesTheClaim) {
    FakeTree tree;
    tree.listPort(0, "888\t0\n");
    FakePort& port = tree.fakeNode(0);
    port.dataDirError = EIO;
    PpdevPortAccess access(tree.proc(), tree.dev());

    EXPECT_FALSE(access.open(0x378));

    EXPECT_EQ(port.log, (std::vector<std::string>{"claim", "release"}));
    EXPECT_FALSE(port.claimed);
}

TEST(PpdevOpen, PermissionDeniedNamesTheGroupOfTheDevice) {
    const auto group = kt::test::givableGroup();
    if (!group)
        GTEST_SKIP() << "no group to give the device node to";
    FakeTree tree;
    tree.listPort(0, "888\t0\n");
    tree.openToEveryone();
    kt::test::giveTo(tree.plainNode(0), *group, 0060);

    const auto outcome = kt::test::runDenied([&] {
        PpdevPortAccess access(tree.proc(), tree.dev());
        const bool opened = access.open(0x378);
        return std::string(opened ? "opened" : "refused") +
               (access.lastErrorKind() == PortError::PermissionDenied ? " denied: " : " other: ") +
               access.lastError();
    });

    ASSERT_TRUE(outcome.has_value());
    const std::string node = (tree.dev() / "parport0").string();
    EXPECT_EQ(*outcome, "refused denied: no permission to open " + node + " " +
                            kt::test::deniedHelp(node, *group, "0060"));
}

// --- Writes -----------------------------------------------------------------

class PpdevWrites : public testing::Test {
protected:
    PpdevWrites() {
        tree.listPort(0, "888\t1912\n");
        tree.listPort(1, "632\t1656\n");
        lpt1 = &tree.fakeNode(0);
        lpt2 = &tree.fakeNode(1);
    }

    FakeTree tree;
    FakePort* lpt1 = nullptr;
    FakePort* lpt2 = nullptr;
    std::ostringstream diag;
};

TEST_F(PpdevWrites, EveryWriteIsOneDataWriteInOrderAndTheClaimEndsWithTheObject) {
    {
        PpdevPortAccess access(tree.proc(), tree.dev(), diag);
        ASSERT_TRUE(access.open(0x378)) << access.lastError();
        access.writeWord(0x378, 4);
        access.writeWord(0x378, 4); // repeats are never merged
        access.writeRepeated(0x378, 6, 3);
        access.writeRepeated(0x378, 2, 0);
        access.writeWord(0x378, 0);
        EXPECT_TRUE(lpt1->claimed);
    }
    EXPECT_EQ(lpt1->log, concat({"claim", "dir 0"}, concat(data({4, 4, 6, 6, 6, 0}), {"release"})));
    EXPECT_FALSE(lpt1->claimed);
    EXPECT_TRUE(lpt2->log.empty());
    EXPECT_EQ(diag.str(), "");
}

TEST_F(PpdevWrites, HighByteIsDroppedAndReportedOnce) {
    PpdevPortAccess access(tree.proc(), tree.dev(), diag);
    ASSERT_TRUE(access.open(0x378));

    access.writeWord(0x378, 0x0106);
    access.writeRepeated(0x378, 0xFF08, 2);
    access.writeWord(0x378, 0x00FF);

    EXPECT_EQ(lpt1->log, concat({"claim", "dir 0"}, data({0x06, 0x08, 0x08, 0xFF})));
    EXPECT_EQ(lineCount(diag.str()), 1u) << diag.str();
    EXPECT_NE(diag.str().find("0x106"), std::string::npos) << diag.str();
}

TEST_F(PpdevWrites, NewAddressMovesTheClaimToThatPort) {
    PpdevPortAccess access(tree.proc(), tree.dev(), diag);
    ASSERT_TRUE(access.open(0x378));
    access.writeWord(0x378, 1);

    access.writeWord(0x278, 2);
    access.writeRepeated(0x278, 3, 2);

    EXPECT_EQ(access.claimedAddress(), 0x278);
    EXPECT_EQ(lpt1->log, concat({"claim", "dir 0"}, concat(data({1}), {"release"})));
    EXPECT_EQ(lpt2->log, concat({"claim", "dir 0"}, data({2, 3, 3})));
    EXPECT_EQ(access.lastError(), "");
}

TEST_F(PpdevWrites, WritesToAnAddressWithoutPortAreDroppedAndReportedOncePerAddress) {
    PpdevPortAccess access(tree.proc(), tree.dev(), diag);
    ASSERT_TRUE(access.open(0x378));

    access.writeWord(0x3BC, 1);
    access.writeRepeated(0x3BC, 1, 100);
    access.writeWord(0x3BC, 0);
    EXPECT_EQ(access.lastErrorKind(), PortError::NoSuchPort);
    EXPECT_EQ(access.lastError(),
              "no parallel port at I/O address 0x3bc (the kernel lists: 0x378, 0x278)");
    EXPECT_EQ(lineCount(diag.str()), 1u) << diag.str();

    // The old claim stays: writes coming back to it go out at once.
    access.writeWord(0x378, 5);
    EXPECT_EQ(access.claimedAddress(), 0x378);

    access.writeWord(0x1234, 1);
    access.writeWord(0x3BC, 1); // already reported
    EXPECT_EQ(lineCount(diag.str()), 2u) << diag.str();
    EXPECT_NE(diag.str().find("0x1234"), std::string::npos) << diag.str();

    EXPECT_EQ(lpt1->log, concat({"claim", "dir 0"}, data({5})));
    EXPECT_TRUE(lpt2->log.empty());
}

TEST_F(PpdevWrites, AddressRetriedAfterTheWritesWentElsewhere) {
    PpdevPortAccess access(tree.proc(), tree.dev(), diag);
    ASSERT_TRUE(access.open(0x378));
    lpt2->dataDirError = EIO;
    access.writeWord(0x278, 1);
    EXPECT_EQ(access.lastErrorKind(), PortError::SystemError);

    lpt2->dataDirError = 0; // e.g. the operator fixed the cause
    access.writeWord(0x378, 2);
    access.writeWord(0x278, 3);

    EXPECT_EQ(access.claimedAddress(), 0x278);
    EXPECT_EQ(lpt2->log, concat({"claim", "release", "claim", "dir 0"}, data({3})));
    EXPECT_EQ(lineCount(diag.str()), 1u) << diag.str();
}

TEST_F(PpdevWrites, WithoutOpenTheFirstWriteClaimsThePort) {
    PpdevPortAccess access(tree.proc(), tree.dev(), diag);

    access.writeRepeated(0x278, 9, 2);

    EXPECT_EQ(lpt2->log, concat({"claim", "dir 0"}, data({9, 9})));
}

TEST(PpdevWritesWithoutPorts, NeverCrashAndSayWhy) {
    FakeTree tree;
    fs::remove_all(tree.proc());
    std::ostringstream diag;
    PpdevPortAccess access(tree.proc(), tree.dev(), diag);

    access.writeWord(0x378, 1);
    access.writeRepeated(0x378, 0, 1000);

    EXPECT_EQ(access.lastErrorKind(), PortError::DriverNotLoaded);
    EXPECT_EQ(lineCount(diag.str()), 1u) << diag.str();
    EXPECT_NE(diag.str().find("0x378"), std::string::npos) << diag.str();
}

TEST_F(PpdevWrites, FailingDataWritesAreReportedOnceByTheBackendOrOnlyToTheCaller) {
    // Diagnostics: the window's one line; Caller: kt7301 says lastError() itself.
    for (const auto report : {LostWritesReport::Diagnostics, LostWritesReport::Caller}) {
        const bool own = report == LostWritesReport::Diagnostics;
        SCOPED_TRACE(own ? "diagnostics" : "caller");
        diag.str("");
        lpt1->writeError = 0;
        PpdevPortAccess access(tree.proc(), tree.dev(), diag, report);
        ASSERT_TRUE(access.open(0x378));
        lpt1->writeError = EIO;

        access.writeWord(0x378, 1);
        access.writeRepeated(0x378, 2, 50);

        EXPECT_EQ(access.lastErrorKind(), PortError::SystemError);
        EXPECT_NE(access.lastError().find("writing to " + (tree.dev() / "parport0").string()),
                  std::string::npos)
            << access.lastError();
        EXPECT_EQ(lineCount(diag.str()), own ? 1u : 0u) << diag.str();
    }
}

// --- Bounded waiting for a sleeping system call ------------------------------

struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        readEnd = UniqueFd(fds[0]);
        writeEnd = UniqueFd(fds[1]);
    }
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

int readOne(const Pipe& p) {
    char c = 0;
    return static_cast<int>(::read(p.readEnd.get(), &c, 1));
}

TEST(CallWithTimeLimit, CutsASleepingCallShort) {
    Pipe p; // nothing is ever written: the read would sleep forever

    errno = 0;
    EXPECT_EQ(callWithTimeLimit(std::chrono::milliseconds(50), [&] { return readOne(p); }), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(CallWithTimeLimit, PassesResultsAndErrorsThroughAndRestoresSignalState) {
    const int sig = SIGRTMAX - 2;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(sig, nullptr, &before), 0);
    sigset_t blocked{};
    sigemptyset(&blocked);
    sigaddset(&blocked, sig);
    sigset_t maskBefore{};
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &maskBefore), 0);

    Pipe p;
    ASSERT_EQ(::write(p.writeEnd.get(), "x", 1), 1);
    EXPECT_EQ(callWithTimeLimit(std::chrono::milliseconds(200), [&] { return readOne(p); }), 1);

    errno = 0;
    EXPECT_EQ(callWithTimeLimit(std::chrono::milliseconds(200),
                                [] { return static_cast<int>(::close(-1)); }),
              -1);
    EXPECT_EQ(errno, EBADF);

    struct sigaction after {};
    ASSERT_EQ(::sigaction(sig, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    sigset_t maskAfter{};
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &maskBefore, &maskAfter), 0);
    EXPECT_EQ(sigismember(&maskAfter, sig), 1) << "the caller's blocked signal was unblocked";
}

TEST(CallWithTimeLimit, OtherSignalsBeforeTheLimitDoNotEndTheWait) {
    struct sigaction plain {};
    plain.sa_handler = [](int) {};
    sigemptyset(&plain.sa_mask); // no SA_RESTART: the read sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &plain, &previous), 0);

    Pipe p;
    const pthread_t caller = ::pthread_self();
    std::thread helper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(caller, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        const ssize_t written = ::write(p.writeEnd.get(), "x", 1);
        (void)written;
    });
    const int result =
        callWithTimeLimit(std::chrono::milliseconds(5000), [&] { return readOne(p); });
    const int error = errno;
    helper.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(result, 1) << "errno " << error;
}

// A timer left behind would later kill the process with the signal's default action.
TEST(CallWithTimeLimitDeathTest, LeavesNoTimerBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            callWithTimeLimit(std::chrono::milliseconds(20), [] { return 0; });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kt::ports::parallel
