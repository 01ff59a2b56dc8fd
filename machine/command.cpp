// The commands of the machine and the parse of its command line.
#include "command.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "command_line.h"
#include "kernel/fault_catalog.h"
#include "outcome.h"

namespace d7e {
namespace {

// The width of the terminal on standard output; the help's width when
// it is not one, so that a listing piped or saved still fits.
size_t output_width() {
    winsize size{};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return d7e::kHelpWidth;
    return size.ws_col;
}

}  // namespace

int parse_command(const std::vector<std::string> &args, Command &command) {
    CLI::App app{"d7e-machine"};
    app.require_subcommand(1);
    Options run_options, boot_options;
    CLI::App *run = app.add_subcommand("run", "run one program of the store (or the file, for a PROGRAM "
                                                "with a /) as the first task");
    add_options(*run, run_options);
    // Everything from PROGRAM on belongs to the program, options included.
    run->prefix_command();
    CLI::App *boot = app.add_subcommand("boot", "start init (which keeps a shell alive) and idle");
    add_options(*boot, boot_options);
    CLI::App *faults = app.add_subcommand("faults", "list the deliberate kernel faults");
    size_t faults_width = output_width();
    faults->add_option("--width", faults_width, "wrap to this many columns; 0: one line per fault")
        ->check(d7e::whole_number("columns", 0, 10000));
    app.add_subcommand("help", "this text")->allow_extras();   // "help run" too
    // `run [OPTIONS] -- PROGRAM ARG...`: everything after the first "--"
    // is the program and its arguments, whatever they look like.
    std::vector<std::string> words = args;
    std::vector<std::string> after_separator;
    if (!words.empty() && words[0] == "run") {
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i] != "--") continue;
            after_separator.assign(words.begin() + long(i) + 1, words.end());
            words.resize(i);
            break;
        }
    }
    auto usage_error = [](const std::string &line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return kExitUsage;
    };
    if (words.size() == 1 && words[0] == "--version") {
        std::fputs(d7e::version_text().c_str(), stdout);
        return kExitOk;
    }
    std::vector<char *> argv{const_cast<char *>("d7e-machine")};
    for (std::string &w : words) argv.push_back(w.data());
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (const CLI::CallForHelp &) {
        std::fputs(d7e::help_text(*run, kExitCodesHelp).c_str(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError &e) {
        return usage_error(d7e::error_line(e, app));
    }
    if (app.got_subcommand("help")) {
        std::fputs(d7e::help_text(*run, kExitCodesHelp).c_str(), stdout);
        return kExitOk;
    }
    if (faults->parsed()) {
        std::fputs(d7e::fault_list(faults_width).c_str(), stdout);
        return kExitOk;
    }
    if (run->parsed()) {
        run_options.program = run->remaining();
        if (!run_options.program.empty() && !after_separator.empty())
            return usage_error("machine: unexpected " + run_options.program[0] +
                               " before -- (the program goes after --)");
        if (!run_options.program.empty() && run_options.program[0].starts_with("-"))
            return usage_error("machine: unknown option " + run_options.program[0] +
                               " (d7e-machine help lists them; put -- before a program whose "
                               "name starts with -)");
        if (run_options.program.empty()) run_options.program = after_separator;
        // A replay or a restore takes its program from the recording.
        if (run_options.program.empty() && run_options.replay.empty() && run_options.restore.empty())
            return usage_error("machine: run needs a PROGRAM: d7e-machine run [OPTIONS] PROGRAM [ARG...]");
    }
    command.boot = !run->parsed();
    command.options = command.boot ? boot_options : run_options;
    return -1;
}

}  // namespace d7e
