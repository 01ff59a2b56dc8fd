// --kill-reports: each kill as it happens, one closing line of counts, or
// nothing, with the reports kept in the log; and standard error bounded
// like the log whatever the guests do. The long suite kills 117 tasks on
// purpose.
#include <gtest/gtest.h>

#include <algorithm>

#include "machine_run.h"

namespace d7e::test {
namespace {

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Mode {
    const char *name;
    size_t shown;          // kill reports on standard error
    bool summary;          // the closing "kills:" line
    size_t logged;         // kill reports in the log
};

class KillReports : public ::testing::TestWithParam<Mode> {};

TEST_P(KillReports, ShowCountOrKeepTheSuitesKills) {
    Mode m = GetParam();
    MachineRun r = run_machine({"run", "--headless", "--kill-reports", m.name, "suiterun", "-long"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, ") killed: "), m.shown) << r.err;
    EXPECT_EQ(count_of(r.log, ") killed: "), m.logged);
    EXPECT_NE(r.err.find("machine: verdicts: 791 pass, 0 fail"), std::string::npos) << r.err;
    bool summary = r.err.find("machine: kills: 117 (strayref page fault x106, ") != std::string::npos;
    EXPECT_EQ(summary, m.summary) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Machine, KillReports,
                         ::testing::Values(Mode{"all", 117, false, 0}, Mode{"summary", 0, true, 117},
                                           Mode{"none", 0, false, 117}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KillReports, UnknownModeIsRefused) {
    MachineRun r = run_machine({"run", "--headless", "--kill-reports", "some", "suiterun"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--kill-reports"), std::string::npos) << r.err;
}

// 117 reports of about 200 bytes each do not fit 4 KiB: one line says
// where standard error was cut, the closing lines still come, and they
// count what was left out.
TEST(StandardError, IsBoundedLikeTheLog) {
    MachineRun r = run_machine({"run", "--headless", "--log-limit", "4KiB", "suiterun", "-long"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LT(r.err.size(), 4096u + 1024u) << r.err;
    EXPECT_EQ(count_of(r.err, "machine: standard error reached its limit (--log-limit)"), 1u) << r.err;
    EXPECT_NE(r.err.find("machine: suiterun exited with status 0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("machine: standard error cut at 4096 bytes: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" diagnostic lines not written"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace d7e::test
