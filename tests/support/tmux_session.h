// One tmux server of its own running the machine in a window of a given
// size, for tests of what a person sees in a real terminal.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "machine_run.h"

namespace d7e::test {

inline std::string shell_quote(const std::string &word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string command_output(const std::string &command) {
    std::string text;
    std::FILE *p = popen(command.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    pclose(p);
    return text;
}

// One tmux server of its own, with one window of the given size running
// the machine; the pane stays after the machine ends, showing its exit
// code, until the server is killed.
class Tmux {
public:
    Tmux(int cols, int rows, const std::vector<std::string> &machine_args,
         const std::string &term = "xterm-256color") {
        static int serial = 0;
        socket_ = "/tmp/d7e-tmux-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        pid_file_ = socket_ + ".pid";
        // The machine's process id is left in a file for signals.
        std::string command = "exec " + shell_quote(machine_path());
        for (const auto &a : machine_args) command += " " + shell_quote(a);
        command = "sh -c " + shell_quote("echo $$ >" + pid_file_ + "; " + command) + "; echo EXIT=$?; sleep 600";
        tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
             shell_quote("TERM=" + term + "; export TERM; " + command));
    }
    ~Tmux() {
        tmux("kill-server");
        std::remove(pid_file_.c_str());
        std::remove(socket_.c_str());
    }

    // The machine's process id, once it has started.
    pid_t machine_pid() const {
        std::FILE *f = std::fopen(pid_file_.c_str(), "r");
        int pid = -1;
        if (f) {
            if (std::fscanf(f, "%d", &pid) != 1) pid = -1;
            std::fclose(f);
        }
        return pid;
    }
    bool alternate_screen() const { return tmux("display-message -p '#{alternate_on}'") == "1\n"; }

    std::string tmux(const std::string &arguments) const {
        return command_output("tmux -f /dev/null -S " + socket_ + " " + arguments + " 2>&1");
    }
    void type(const std::string &text) const { tmux("send-keys -l " + shell_quote(text)); }
    void key(const std::string &name) const { tmux("send-keys " + name); }
    // Ctrl-] twice: the monitor opens and is told to leave.
    void leave() const {
        key("C-]");
        key("C-]");
    }
    std::string screen(bool colors = false) const { return tmux(colors ? "capture-pane -p -e" : "capture-pane -p"); }
    // Everything the pane showed, scrolled-off lines included, wrapped
    // lines joined.
    std::string history() const { return tmux("capture-pane -p -J -S -"); }
    std::vector<std::string> rows() const { return split_lines(screen()); }
    // A shell command that writes the screen as screen() gives it, for a
    // program the test runs to take it at a moment of its own.
    std::string capture_command() const { return "tmux -S " + shell_quote(socket_) + " capture-pane -p"; }

    // Waits (up to a generous bound, for slow machines) until the screen
    // holds text; the screen as it was then.
    std::string wait_for(const std::string &text) const {
        std::string seen;
        for (int i = 0; i < 600; ++i) {
            seen = screen();
            if (seen.find(text) != std::string::npos) return seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "never saw \"" << text << "\" on the screen:\n" << seen;
        return seen;
    }

private:
    std::string socket_;
    std::string pid_file_;
};

}  // namespace d7e::test
