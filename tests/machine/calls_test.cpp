// Every operation's results, family by family: the calls fixture logs
// "case=value" for each call it makes and each table below says what the
// kernel must have answered. A value of 1 in a "!= 0" or "< 0" case of the
// fixture means the call failed as it should.
#include <gtest/gtest.h>

#include <map>

#include "kernel/abi.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

// One row of a family's table: name is the text before the '=' in a log line, value the number
// after it.
struct Expect {
    const char *name;
    long long value;
};

// Splits each log line at its first '=', so "cursor_row=3" becomes cursor_row with 3. Lines
// without '=' or without a number behind it are passed over, and a name logged twice keeps its
// last value.
std::map<std::string, long long> logged_values(const MachineRun &run) {
    std::map<std::string, long long> values;
    for (const std::string &line : run.log_lines()) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        try {
            // The right side is evaluated first, so when std::stoll throws no entry has been made:
            // the name stays absent instead of appearing with 0.
            values[line.substr(0, eq)] = std::stoll(line.substr(eq + 1));
        } catch (...) {
        }
    }
    return values;
}

// Runs one family in a machine of its own, checks how the program ended, then looks up each table
// row in the log. Only names in the table are checked: a case the fixture logs but no row lists
// passes unnoticed, so a new case needs a row here too.
void expect_family(const std::string &family, const std::vector<Expect> &table,
                   int expected_status = 0) {
    MachineRun run = run_machine({"run", "--store", fixture_store_path(), "--headless",
                                  "--max-ticks", "20000", "calls", family});
    // The newline ends the number: without it an expected status of 7 would also match "status
    // 77".
    EXPECT_NE(run.err.find("machine: calls exited with status " +
                           std::to_string(expected_status) + "\n"),
              std::string::npos)
        << run.err;
    auto values = logged_values(run);
    for (const Expect &e : table) {
        // find, not operator[], which would insert a 0 for a missing name and so pass rows that
        // expect 0, such as "grant".
        auto it = values.find(e.name);
        if (it == values.end()) {
            ADD_FAILURE() << family << ": no result logged for " << e.name << "\n" << run.log;
            // A missing case has no iterator to read, but the rows after it are still checked, so
            // one run reports every mismatch.
            continue;
        }
        EXPECT_EQ(it->second, e.value) << family << ": " << e.name;
    }
}

TEST(Calls, Processes) {
    // The rows mix truth values with raw results: wait_no_child is the -1 itself, exec_status the
    // 12 the program ended with. The exec failures are named from kernel/abi.h, so each must fail
    // for its own reason and not merely fail.
    expect_family("process", {
        {"fork_positive", 1},
        {"wait_is_child", 1},               // wait returns what fork returned
        {"status_is_child_id", 1},          // the child exited with its gettid
        {"wait_no_child", -1},
        {"exec_missing", exec_error::kNoSuchProgram},
        {"exec_bad_name", exec_error::kBadName},
        {"exec_bad_argv", exec_error::kBadArguments},
        {"exec_bad_entry", exec_error::kBadArguments},
        {"exec_unterminated", exec_error::kBadName},
        {"exec_unterminated_vector", exec_error::kBadArguments},
        {"wait_bad_pointer", -1},
        {"wait_null_status", 1},
        {"killed_status", kKilledStatus},
        {"exit_task_status", 33},
        {"fork_copies_memory", 5},
        {"fork_separate_memory", 5},
        {"fork_parent_write_unseen", 7},
        {"fork_parent_write_kept", 8},
        {"exec_keeps_id", 1},
        {"exec_status", 12},                // hello exits with its argument
        {"wait_lowest_ended_first", 1},
        {"wait_next_ended", 1},
        {"wait_then_the_running_one", 1},
    });
}

TEST(Calls, Memory) {
    // Read a row by what the fixture logs, not by its name alone: grant_zeroed expects 1 and
    // regrant_zeroed 0, though both names speak of zeroed memory.
    expect_family("memory", {
        {"grant", 0},
        {"grant_zeroed", 1},
        {"grant_again", 1},
        {"grant_overlap_end", 1},
        {"grant_unaligned", 1},
        {"grant_zero_len", 1},
        {"grant_negative_len", 1},
        {"grant_odd_len", 1},
        {"grant_below_user", 1},
        {"grant_null", 1},
        {"grant_past_top", 1},
        {"grant_above_top", 1},
        {"grant_stack", 1},
        {"grant_image", 1},
        {"grant_huge", 1},
        {"remove_inside", 1},
        {"remove", 0},
        {"remove_again", 1},
        {"remove_image", 1},
        {"remove_stack", 1},
        {"regrant_other_len", 0},
        {"regrant_zeroed", 0},
        {"access_after_remove", -2},
    });
}

TEST(Calls, ThreadsAndScheduling) {
    // This family's program must end with status 77, given as the last argument; the default of 0
    // would fail the run even with every row right.
    expect_family("threads", {
        {"yield_any", 0},
        {"yield_self", 0},
        {"yield_nobody", 1},
        {"deschedule_rejected", 0},
        {"deschedule_bad_pointer", 1},
        {"make_runnable_nobody", 1},
        {"make_runnable_self", 1},
        {"sleep_zero", 0},
        {"sleep_negative", 0},
        {"sleep_some", 0},
        {"spawn_positive", 1},
        {"spawn_tid_matches", 1},
        {"spawn_shares_memory", 1},
        {"yield_descheduled", 1},
        {"make_runnable_parked", 0},
        {"make_runnable_twice", 1},
        {"woken_thread_ran", 2},
        {"preempted_spinner_ran", 1},
    }, 77);
}

TEST(Calls, Console) {
    // cursor_row and cursor_col hold the position itself, row 3 and column 7; the other rows hold
    // 0 or 1.
    expect_family("console", {
        {"print", 0},
        {"print_empty", 0},
        {"print_negative", 1},
        {"print_bad_buffer", 1},
        {"print_huge", 1},
        {"print_past_top", 1},
        {"cursor_origin", 0},
        {"cursor_corner", 0},
        {"cursor_below", 1},
        {"cursor_right", 1},
        {"cursor_negative", 1},
        {"get_cursor", 0},
        {"cursor_row", 3},
        {"cursor_col", 7},
        {"get_cursor_bad_row", 1},
        {"get_cursor_bad_col", 1},
        {"color", 0},
        {"color_too_big", 1},
        {"color_negative", 1},
    });
}

TEST(Calls, ConsoleScreenShowsPrintedTextAtTheCursor) {
    // The table above sees only the logged results, so the same family is run again here to look
    // at the screen it leaves.
    MachineRun run = run_machine({"run", "--store", fixture_store_path(), "--headless",
                                  "--max-ticks", "20000", "calls", "console"});
    auto screen = run.screen_lines();
    // Stops the test when there are fewer than six lines, since screen[5] below would read past
    // the end.
    ASSERT_GE(screen.size(), 6u) << run.screen;
    EXPECT_EQ(screen[0], "Hello World!");
    EXPECT_EQ(screen[5], "after");
}

TEST(Calls, ProgramStore) {
    // toc_short_count, file_head and file_offset are plain numbers, not truth values, so a 1 in
    // their place would be a mismatch.
    expect_family("store", {
        {"toc_positive", 1},
        {"toc_ends_with_empty_name", 1},
        {"toc_lists_hello", 1},
        {"toc_short_count", 3},
        {"file_head", 4},
        {"file_magic", 1},
        {"file_offset", 3},
        {"file_offset_bytes", 1},
        {"file_past_end", 0},
        {"file_missing", 1},
        {"file_negative_count", 1},
        {"file_negative_offset", 1},
        {"file_bad_buffer", 1},
        {"file_readonly_buffer", 1},
        {"file_bad_name", 1},
        {"file_zero_count", 0},
    });
}

TEST(Calls, Swexn) {
    // Both install and remove must answer 0, so taking a handler away is a success of its own,
    // while half_removal sits among the cases logged as 1.
    expect_family("swexn", {
        {"install", 0},
        {"remove", 0},
        {"install_bad_eip", 1},
        {"install_bad_esp3", 1},
        {"half_removal", 1},
        {"bad_newureg", 1},
        {"newureg_kernel_cs", 1},
        {"newureg_kernel_ds", 1},
        {"newureg_iopl", 1},
        {"resumed_with_newureg", 1},
    });
}

TEST(Calls, StubsKeepTheCallersRegisters) {
    MachineRun run = run_machine({"run", "--store", fixture_store_path(), "--headless", "regs"});
    EXPECT_EQ(run.out, "abc");  // the packet's words reached print in order
    // Exactly one line must be there before the next check indexes it; a second line would fail
    // here as well.
    ASSERT_EQ(run.log_lines().size(), 1u) << run.log;
    // The bits add up: regs=6 would mean that both the register call and the packet call lost a
    // register, and 0 that none of the four went wrong.
    EXPECT_EQ(run.log_lines()[0], "regs=0")
        << "bits: 1 no-argument, 2 register, 4 packet call lost a register; 8 print failed";
}

}  // namespace
}  // namespace d7e::test
