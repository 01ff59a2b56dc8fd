// d7e-machine: the command line parsed, then one run of the machine
// (run_machine.cpp); the exit code is the run's.
#include <string>
#include <vector>

#include "command.h"
#include "run_machine.h"
#include "ui/signals.h"

namespace {

// The command line as one line, for the JUnit file's properties.
std::string command_line_of(int argc, char **argv) {
    std::string line = "d7e-machine";
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        bool plain = !word.empty() && word.find_first_of(" \t\n'\"\\$`") == std::string::npos;
        line += plain ? " " + word : " '" + word + "'";
    }
    return line;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command_line = command_line_of(argc, argv);
    d7e::Command command;
    if (int code = d7e::parse_command(args, command); code >= 0) return code;
    d7e::install_signal_handlers();
    return d7e::run_machine(command.options, command.boot, args, command_line);
}
