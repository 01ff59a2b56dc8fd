// A person's session in a real terminal (tmux), on the real clock: a
// program run from the shell and a game of snakepit played with keys
// typed as the game goes, then left through the monitor (Ctrl-] twice). Its recording replays,
// headless and in the full-screen front end, to the same final screen and
// the same trace.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "machine_run.h"
#include "scratch_dir.h"
#include "sdk_build.h"
#include "tmux_session.h"

namespace d7e::test {
namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(ReplayOfATerminalSession, GivesTheSameScreenAndTrace) {
    ScratchDir dir;
    std::string rec = (dir.path / "session.rec").string();
    {
        Tmux t(80, 26, {"boot", "--store", store_path(), "--record", rec, "--screen",
                        (dir.path / "screen").string(), "--trace", (dir.path / "trace").string()});
        t.wait_for("d7e-shell]$");
        t.type("helloline");
        t.key("Enter");
        t.wait_for("Hello World!");
        t.type("snakepit");
        t.key("Enter");
        t.wait_for("Eat the apples");
        // The first key seeds the apples with the time it came; then steer.
        pause_ms(300);
        for (const char *key : {"x", "s", "d", "w", "a", "s"}) {
            t.type(key);
            pause_ms(250);
        }
        t.wait_for("Play again?");
        t.type("n");
        t.wait_for("d7e-shell]$");
        t.leave();
        t.wait_for("EXIT=0");
    }
    std::string screen = read_text_file(dir.path / "screen");
    std::string trace = read_text_file(dir.path / "trace");
    ASSERT_NE(trace.find("getchar"), std::string::npos) << "the game read keys";

    MachineRun headless = run_machine({"boot", "--replay", rec, "--screen", (dir.path / "screen2").string()},
                                      {.trace = true});
    EXPECT_EQ(headless.exit_code, 0) << headless.err;
    EXPECT_NE(headless.err.find("machine: left by the user"), std::string::npos) << headless.err;
    EXPECT_EQ(read_text_file(dir.path / "screen2"), screen) << "the headless replay ends on the recorded screen";
    EXPECT_EQ(headless.trace, trace) << "the headless replay makes the recorded calls";

    {
        Tmux t(80, 26, {"boot", "--replay", rec, "--replay-pace", "fast", "--screen",
                        (dir.path / "screen3").string(), "--trace", (dir.path / "trace3").string()});
        t.wait_for("EXIT=0");
    }
    EXPECT_EQ(read_text_file(dir.path / "screen3"), screen) << "the full-screen replay ends on the recorded screen";
    EXPECT_EQ(read_text_file(dir.path / "trace3"), trace) << "the full-screen replay makes the recorded calls";
}

}  // namespace
}  // namespace d7e::test
