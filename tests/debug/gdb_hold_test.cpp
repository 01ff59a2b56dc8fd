// Every hold ends, and the stub keeps to the protocol whatever a client
// sends: --timeout against gdb, a line that closes at each kind of stop, a
// stop signal while held, packets that come together, an early Ctrl-C,
// bad vCont actions, a second client, tasks that ended leaving gdb's list.
#include <gtest/gtest.h>

#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <regex>

#include "gdb_session.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// On a connection of its own: sends bytes, and what comes back until a
// packet has ended (or the line closes).
std::string ask_once(int fd, const std::string &bytes) {
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[512];
    while (true) {
        size_t hash = got.find('#');
        if (hash != std::string::npos && hash + 2 < got.size()) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    close(fd);
    return got;
}

// Turns acknowledgements off, as gdb does first.
void no_acks(StubLine &line) {
    line.send(packet("QStartNoAckMode"));
    line.receive_packet();
    line.send("+");
}

struct Silence {
    const char *name;
    bool connect;   // a client connects
    bool speak;     // and exchanges one packet
};

class TimeoutAgainstGdb : public ::testing::TestWithParam<Silence> {};

// --timeout is wall-clock time: it ends the run with no client, a client
// that sends nothing, and one that holds the machine and goes quiet.
TEST_P(TimeoutAgainstGdb, EndsTheRun) {
    Silence row = GetParam();
    auto start = Clock::now();
    StubLine line({"gdbdemo", "spin"}, {"--timeout", "1"}, row.connect);
    if (row.speak) {
        line.send(packet("?"));
        EXPECT_NE(line.receive_packet().find("T05"), std::string::npos);
    }
    EXPECT_EQ(line.machine_exit(), 4) << line.machine_errors();
    EXPECT_LT(seconds_since(start), 8.0) << "the run outlived its --timeout 1";
    EXPECT_NE(line.machine_errors().find("machine: timed out"), std::string::npos) << line.machine_errors();
}

INSTANTIATE_TEST_SUITE_P(Gdb, TimeoutAgainstGdb,
                         ::testing::Values(Silence{"NoClient", false, false}, Silence{"SilentClient", true, false},
                                           Silence{"HeldThenQuiet", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A client that never stops sending packets (and reads every reply)
// cannot keep a held machine past its --timeout.
TEST(GdbHold, AFloodOfPacketsCannotOutlastTheTimeout) {
    auto start = Clock::now();
    StubLine line({"gdbdemo", "spin"}, {"--timeout", "1"});
    no_acks(line);
    std::thread reader([&] {
        while (!line.receive_packet().empty()) {
        }
    });
    std::string burst;
    for (int n = 0; n < 100; ++n) burst += packet("?");
    try {
        while (seconds_since(start) < 10) line.send(burst);
    } catch (const std::runtime_error &) {
        // the machine closed the line: it stopped
    }
    reader.join();
    EXPECT_EQ(line.machine_exit(), 4) << line.machine_errors();
    EXPECT_LT(seconds_since(start), 6.0);
}

// gdb in a long shell command holds the machine; --timeout still ends it,
// and gdb, ending its batch, hears that the connection closed. (gdb 16
// told to resume on a line already closed spins without end, deaf even to
// SIGTERM, so the session ends with gdb's own end rather than a continue.)
TEST(GdbHold, TimeoutEndsARunThatGdbHolds) {
    auto start = Clock::now();
    GdbSession s = debug_session({"gdbdemo"}, {"break twice", "continue", "shell sleep 2"}, "",
                                 {"--timeout", "1"});
    EXPECT_EQ(s.machine_exit, 4) << s.machine_err;
    EXPECT_LT(seconds_since(start), 2.0 + 3.0);
    EXPECT_NE(s.machine_err.find("machine: timed out"), std::string::npos) << s.machine_err;
    EXPECT_NE(s.gdb.find("Breakpoint 1, "), std::string::npos) << s.gdb;
    EXPECT_NE(s.gdb.find("Remote connection closed"), std::string::npos) << s.gdb;
}

// Many connections while the program runs (no --gdb-wait): the first
// holds the machine and says nothing, the rest are refused; --timeout
// still ends the run.
TEST(GdbHold, ManyConnectionsWhileRunningCannotOutlastTheTimeout) {
    auto start = Clock::now();
    StubLine line({"gdbdemo", "spin"}, {"--timeout", "2"}, true, false);
    std::vector<int> others;
    for (int n = 0; n < 63; ++n) {
        // Attempts that do not wait to be taken, as a flood of clients.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(line.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        others.push_back(fd);
    }
    EXPECT_EQ(line.machine_exit(), 4) << line.machine_errors();
    for (int fd : others) close(fd);
    EXPECT_LT(seconds_since(start), 8.0);
    EXPECT_NE(line.machine_errors().find("machine: refused "), std::string::npos) << line.machine_errors();
}

// A detach at a fault: the fault is delivered, exactly once, as without gdb.
TEST(GdbHold, DetachAtAFaultKillsTheTaskOnceAndTheRunEnds) {
    GdbSession s = debug_session({"gdbdemo", "crash"}, {"continue", "detach"});
    EXPECT_NE(s.gdb.find("Program received signal SIGSEGV"), std::string::npos) << s.gdb;
    EXPECT_EQ(count_of(s.machine_err, "killed: page fault at 0x0"), 1u) << s.machine_err;
    EXPECT_NE(s.machine_err.find("machine: gdbdemo exited with status -2"), std::string::npos) << s.machine_err;
    EXPECT_EQ(s.machine_exit, 139) << "the exit code of a program a fault killed";
}

// gdb's kill at a fault: the task dies of its fault, with its usual
// report, once.
TEST(GdbHold, KillAtAFaultReportsTheFaultOnce) {
    GdbSession s = debug_session({"gdbdemo", "crash"}, {"continue", "kill"});
    EXPECT_NE(s.gdb.find("[Inferior 1 (process 1) killed]"), std::string::npos) << s.gdb;
    EXPECT_EQ(count_of(s.machine_err, "killed: page fault at 0x0"), 1u) << s.machine_err;
    EXPECT_EQ(count_of(s.machine_err, "killed: "), 1u) << s.machine_err;
    EXPECT_NE(s.machine_err.find("machine: gdbdemo exited with status -2"), std::string::npos) << s.machine_err;
}

struct HangUp {
    const char *name;
    std::vector<std::string> program;
    std::string resume;        // sent after qSupported
    std::string stop;          // what the stop reply holds, when one comes before the line closes
    std::string output;        // the console at the end: the run went on as without gdb
    std::string err;           // and said so
    int exit;                  // the machine's exit code
};

class LineClosed : public ::testing::TestWithParam<HangUp> {};

TEST_P(LineClosed, TheRunGoesOnAsWithoutGdb) {
    HangUp row = GetParam();
    StubLine line(row.program);
    no_acks(line);
    line.send(packet("qSupported:multiprocess+;exec-events+;swbreak+"));
    line.receive_packet();
    line.send(packet(row.resume));
    if (!row.stop.empty()) {
        std::string reply = line.receive_packet();
        while (reply.starts_with("$O")) reply = line.receive_packet();   // the machine's notes
        EXPECT_NE(reply.find(row.stop), std::string::npos) << reply;
    }
    line.hang_up();
    EXPECT_EQ(line.machine_exit(), row.exit) << line.machine_errors();
    EXPECT_EQ(line.machine_output(), row.output);
    EXPECT_EQ(count_of(line.machine_errors(), row.err), 1u) << line.machine_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Gdb, LineClosed,
    ::testing::Values(
        HangUp{"MidStep", {"gdbdemo"}, "vCont;s:p1.1", "", "total 6\n", "exited with status 6", 1},
        // A range over all the program's code: only the closed line ends it.
        HangUp{"MidRangeStep", {"gdbdemo"}, "vCont;r1000000,2000000:p1.1", "", "total 6\n", "exited with status 6", 1},
        HangUp{"AtAnExecStop", {"gdbdemo", "exec"}, "vCont;c", "exec:", "total 6\n", "exited with status 6", 1},
        HangUp{"AtAFault", {"gdbdemo", "crash"}, "vCont;c", "T0b", "", "killed: page fault at 0x0", 139}),
    [](const auto &info) { return std::string(info.param.name); });

class StopSignal : public ::testing::TestWithParam<int> {};

// A stop signal while gdb holds the machine stops it with its stop line.
TEST_P(StopSignal, StopsAHeldMachine) {
    int signal = GetParam();
    StubLine line({"gdbdemo"});
    line.send(packet("?"));
    line.receive_packet();
    kill(line.machine(), signal);
    EXPECT_EQ(line.machine_exit(), 128 + signal) << line.machine_errors();
    EXPECT_NE(line.machine_errors().find("machine: interrupted by SIG"), std::string::npos) << line.machine_errors();
}

INSTANTIATE_TEST_SUITE_P(Gdb, StopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto &info) { return std::string(strsignal(info.param)).substr(0, 4) + std::to_string(info.param); });

// With acknowledgements on, two packets in one write get two replies in
// order (the '+' for the first reply comes after both).
TEST(GdbStub, AnswersPipelinedPacketsEachInOrder) {
    StubLine line({"gdbdemo"});
    line.send("+" + packet("m1000000,4") + packet("m1000004,4"));
    std::string first = line.receive_packet(), second = line.receive_packet();
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(first, a, std::regex(R"(\+\$([0-9a-f]{8})#[0-9a-f]{2})"))) << first;
    ASSERT_TRUE(std::regex_match(second, b, std::regex(R"(\+\$([0-9a-f]{8})#[0-9a-f]{2})"))) << second;
    line.send("++" + packet("m1000000,8"));
    std::string both = line.receive_packet();
    EXPECT_NE(both.find(std::string(a[1]) + std::string(b[1])), std::string::npos)
        << "the replies came out of order: " << first << second << " vs " << both;
}

// A Ctrl-C is seen wherever it falls: in the same write as the packet
// that resumes the machine, or behind a packet sent while it runs (which
// is answered at the stop).
TEST(GdbStub, ACtrlCIsNeverLost) {
    StubLine line({"gdbdemo", "spin"});
    no_acks(line);
    line.send(packet("vCont;c") + "\x03");
    EXPECT_TRUE(line.receive_packet().starts_with("$T02")) << "no stop for a Ctrl-C sent with the resume";
    line.send(packet("vCont;c"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line.send(packet("qC") + "\x03");
    EXPECT_TRUE(line.receive_packet().starts_with("$T02")) << "no stop for a Ctrl-C behind a packet";
    EXPECT_EQ(line.receive_packet(), packet("QC1"));
}

struct AddressForm {
    const char *name;
    const char *value;   // "{port}" is a free port
};

class GdbAddressForms : public ::testing::TestWithParam<AddressForm> {};

TEST_P(GdbAddressForms, ListensOnLoopback) {
    StubLine line({"gdbdemo"}, {"--gdb", GetParam().value});
    line.send(packet("?"));
    EXPECT_NE(line.receive_packet().find("T05"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Gdb, GdbAddressForms,
                         ::testing::Values(AddressForm{"Port", "{port}"}, AddressForm{"ColonPort", ":{port}"},
                                           AddressForm{"Localhost", "localhost:{port}"},
                                           AddressForm{"LoopbackAddress", "127.0.0.1:{port}"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct BadAddress {
    const char *name;
    std::vector<std::string> options;
    std::string said;
};

class GdbAddressRefused : public ::testing::TestWithParam<BadAddress> {};

TEST_P(GdbAddressRefused, WithTheReason) {
    BadAddress row = GetParam();
    std::vector<std::string> args{"run", "--headless", "--store", fixture_store_path()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("gdbdemo");
    MachineRun r = run_machine(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "the program ran";
}

INSTANTIATE_TEST_SUITE_P(
    Gdb, GdbAddressRefused,
    ::testing::Values(
        BadAddress{"OtherHost", {"--gdb", "10.1.2.3:1234"}, "'10.1.2.3' is not a loopback address: the stub listens on 127.0.0.1 only"},
        BadAddress{"HostName", {"--gdb", "example.org:1234"}, "'example.org' is not a loopback address"},
        BadAddress{"AllAddresses", {"--gdb", "0.0.0.0:1234"}, "'0.0.0.0' is not a loopback address"},
        BadAddress{"PortZero", {"--gdb", ":0"}, "':0' is not a port (1 to 65535)"},
        BadAddress{"PortTooBig", {"--gdb", "65536"}, "'65536' is not a port"},
        // Without a value, the program's name is not taken for a port.
        BadAddress{"ProgramNameForAPort", {"--gdb"}, "'gdbdemo' is not a port"}),
    [](const auto &info) { return std::string(info.param.name); });

// A port another program listens on: the reason, and a free one to use.
TEST(GdbAddress, APortInUseSaysWhyAndSuggestsAnother) {
    int port = free_port();
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    MachineRun r = run_machine({"run", "--headless", "--store", fixture_store_path(), "--gdb",
                                std::to_string(port), "gdbdemo"});
    close(busy);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("machine: cannot listen for gdb on 127.0.0.1:" + std::to_string(port) +
                         ": Address already in use (another program listens there; --gdb "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" is free)"), std::string::npos) << r.err;
}

// Bad vCont actions are errors and leave the machine held where it was.
TEST(GdbStub, RefusesBadVContActionsAndStaysHeld) {
    StubLine line({"gdbdemo"});
    no_acks(line);
    line.send(packet("?"));
    std::string before = line.receive_packet();
    for (const char *bad : {"vCont;zz", "vCont;", "vCont;c:zz", "vCont;C", "vCont;Cxyz", "vCont;sx",
                            "vCont;r1000", "vCont;t", "vCont;c;zz"}) {
        line.send(packet(bad));
        EXPECT_EQ(line.receive_packet(), packet("E01")) << bad;
    }
    line.send(packet("?"));
    std::string after = line.receive_packet();
    EXPECT_EQ(after, before) << "the stop changed";
    EXPECT_EQ(line.machine_output(), "") << "the program ran";
}

// While one gdb is connected another hears why it cannot be, and may
// connect once the first has gone.
TEST(GdbStub, RefusesASecondClientUntilTheFirstLeaves) {
    StubLine line({"gdbdemo", "spin"});
    no_acks(line);
    std::string said = ask_once(line.connect_another(), "+" + packet("qSupported:multiprocess+"));
    EXPECT_NE(said.find("$E.another gdb is connected to this machine"), std::string::npos) << said;
    line.send(packet("vCont;c"));
    line.hang_up();
    std::string reply = ask_once(line.connect_another(), "+" + packet("?"));
    EXPECT_NE(reply.find("$T05"), std::string::npos) << "the next gdb could not attach: " << reply;
    EXPECT_NE(line.machine_errors().find("machine: refused a gdb connection: gdb is already connected"),
              std::string::npos)
        << line.machine_errors();
}

// A second client that has not spoken yet when the first leaves becomes
// the client.
TEST(GdbStub, AWaitingSecondClientTakesOverWhenTheFirstLeaves) {
    StubLine line({"gdbdemo", "spin"});
    no_acks(line);
    line.send(packet("vCont;c"));
    int second = line.connect_another();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    line.hang_up();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string reply = ask_once(second, "+" + packet("?"));
    EXPECT_NE(reply.find("$T05"), std::string::npos) << reply;
}

// A task gdb knows that ends is reported as its process's exit: it is gone
// from info threads, and no frame of it is shown.
TEST(GdbHold, EndedTasksLeaveTheThreadList) {
    GdbSession s = debug_session({"gdbdemo", "fork"},
                                 {"break in_child", "continue", "delete", "continue", "info threads",
                                  "inferior 1", "continue"});
    EXPECT_NE(s.gdb.find("[Inferior 2 (process 2) exited with code 052]"), std::string::npos) << s.gdb;
    size_t exited = s.gdb.find("exited with code 052");
    ASSERT_NE(exited, std::string::npos);
    std::string after = s.gdb.substr(exited);
    EXPECT_NE(after.find("Thread 1.1"), std::string::npos) << s.gdb;
    EXPECT_EQ(after.find("Thread 2.2"), std::string::npos) << "the ended task is still listed:\n" << s.gdb;
    EXPECT_NE(s.gdb.find("[Inferior 1 (process 1) exited normally]"), std::string::npos) << s.gdb;
}

// gdb's monitor command lists the machine's threads with where each is,
// and the host log's last lines.
TEST(GdbMonitor, ListsTasksAndTheLog) {
    GdbSession s = debug_session({"gdbdemo", "threads"}, {"break both_running", "continue", "monitor tasks",
                                                          "monitor log", "monitor what", "kill"});
    EXPECT_NE(s.gdb.find("thread 1 of task 1 (gdbdemo): running, at "), std::string::npos) << s.gdb;
    EXPECT_NE(s.gdb.find("both_running (gdbdemo.cpp:"), std::string::npos) << s.gdb;
    EXPECT_NE(s.gdb.find("thread 2 of task 1 (gdbdemo): "), std::string::npos) << s.gdb;
    EXPECT_NE(s.gdb.find(", at sleep (syscalls.def:"), std::string::npos) << s.gdb;
    EXPECT_NE(s.gdb.find("(the host log is empty)"), std::string::npos) << s.gdb;
    EXPECT_NE(s.gdb.find("unknown monitor command 'what'"), std::string::npos) << s.gdb;
}

}  // namespace
}  // namespace d7e::test
