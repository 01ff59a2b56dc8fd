/*
 * Turns the profile options of a command line into a ProfileRequest, starts a profiler when the
 * request needs one, and turns the finished profile into files and report lines. The request
 * carries the choices from parsing to output, so the options must be parsed before start_profiler
 * reads them. The output functions take the profiler by reference, so they are for runs where
 * start_profiler did not return null.
 */
#include "profile/profile_files.h"

#include <filesystem>
#include <fstream>

#include "command_line.h"
#include "profile/profile_output.h"

namespace d7e {

void add_profile_options(CLI::App &app, ProfileRequest &request) {
    // Without allow_extra_args(false) a vector option would also take the words after its first
    // value, such as a program name, as further files.
    auto *profile = app.add_option("--profile", request.files,
                   "count every instruction and write the profile to FILE (repeatable): the "
                   "callgrind format for *.callgrind and callgrind.out.*, folded stacks otherwise")
        ->type_name("FILE")->allow_extra_args(false);
    app.add_option("--profile-spacing", request.spacing,
                   "instructions between two call-stack samples of the profile (1: every "
                   "block; default 1000)")
        ->type_name("N")->check(whole_number("instructions", 1, uint64_t(1) << 40));
    auto *summary = app.add_flag("--profile-summary", request.summary,
                                 "print the ten functions with the most instructions when the machine stops");
    // A snapshot check runs part of the run twice, which a profile would count twice.
    if (auto *check = app.get_option_no_throw("--snapshot-check")) {
        // CLI11 then rejects a command line that has both. The lookup gives null for an option not
        // yet defined, so --snapshot-check must be added to app before this function runs.
        profile->excludes(check);
        summary->excludes(check);
    }
}

bool is_callgrind_name(const std::string &path) {
    // Only the last path component counts: "callgrind.out.d/x.txt" gets folded stacks.
    std::string name = std::filesystem::path(path).filename().string();
    return name.starts_with("callgrind.out") || name.ends_with(".callgrind");
}

std::unique_ptr<Profiler> start_profiler(const ProfileRequest &request, const ProgramStore &store,
                                         Kernel &kernel) {
    // A spacing alone starts nothing; callers must expect null.
    if (request.files.empty() && !request.summary) return nullptr;
    auto profiler = std::make_unique<Profiler>(store, request.spacing, kernel.cpu());
    // The kernel gets a plain pointer while the returned unique_ptr owns the profiler, so the
    // caller must keep it alive as long as the kernel may use it.
    kernel.attach_profiler(profiler.get());
    return profiler;
}

std::vector<std::string> write_profile(const ProfileRequest &request, const Profiler &profiler,
                                       const std::string &command) {
    std::vector<std::string> failed;
    for (const auto &path : request.files) {
        std::ofstream out(path, std::ios::trunc);
        if (is_callgrind_name(path))
            write_callgrind(profiler, out, command);
        else
            write_folded(profiler, out);
        // Closing flushes what is still buffered, so a disk that fills at the last write shows in
        // the stream state. A failed open shows there too, so one test covers both, and the
        // remaining files are still tried.
        out.close();
        if (!out) failed.push_back(path);
    }
    return failed;
}

std::vector<std::string> profile_report(const ProfileRequest &request, const Profiler &profiler) {
    std::vector<std::string> lines;
    if (request.summary) {
        std::string text = profile_summary(profiler);
        // A final newline adds no empty line: "a\nb\n" gives "a" and "b", as start then equals the
        // text's size.
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    if (profiler.unaccounted())
        lines.push_back("machine: the profile's counts are off by " + std::to_string(profiler.unaccounted()) +
                        " instructions from the processor's");
    return lines;
}

}  // namespace d7e
