// Building a program with the SDK's compiler wrappers, as a user would,
// and reading what host tools say about the result.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace d7e::test {

inline std::string read_text_file(const std::filesystem::path &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Standard output of a shell command (its standard error too if the
// command says 2>&1).
inline std::string tool_output(const std::string &command) {
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char chunk[4096];
    for (size_t n; pipe && (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) out.append(chunk, n);
    return out;
}

// Builds output from source with sdk/bin/wrapper and the extra flags;
// returns the empty string when it built, otherwise the command and the
// compiler's complaints.
inline std::string sdk_build(const std::string &sdk, const std::string &wrapper,
                             const std::filesystem::path &source,
                             const std::filesystem::path &output, const std::string &flags) {
    std::filesystem::path errors = output.string() + ".errors";
    std::string command = sdk + "/bin/" + wrapper + " -o " + output.string() + " " +
                          source.string() + " " + flags + " 2>" + errors.string();
    bool built = std::system(command.c_str()) == 0;
    std::string complaints = read_text_file(errors);
    std::filesystem::remove(errors);
    return built ? "" : command + "\n" + complaints + "(failed)";
}

}  // namespace d7e::test
