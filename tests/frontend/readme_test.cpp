// The README's own programs do what the README shows: every source it
// gives (a ```cpp block that starts with "// NAME.cpp") is built with the
// SDK into a store of its own, and every transcript of "$ ./d7e run ..."
// that shows its exit code ("$ echo $?" after it) is run with the machine,
// its console text, its machine lines and the exit code compared with the
// README's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "machine_run.h"
#include "scratch_dir.h"
#include "sdk_build.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRun = "$ ./d7e run ";
constexpr std::string_view kStatus = "$ echo $?";

struct Transcript {
    std::vector<std::string> args;   // after "run"
    std::string out;                 // console text
    std::string err;                 // the "machine: " lines
    int exit_code = -1;
};

struct Readme {
    std::map<std::string, std::string> sources;   // file name -> text
    std::vector<Transcript> runs;
};

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

Readme read_readme() {
    Readme readme;
    auto lines = split_lines(read_text_file(fs::path(D7E_SOURCE_PATH) / "README.md"));
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "```cpp" && i + 1 < lines.size() && lines[i + 1].starts_with("// ")) {
            std::string name = lines[i + 1].substr(3), text;
            for (i = i + 1; i < lines.size() && lines[i] != "```"; ++i) text += lines[i] + "\n";
            readme.sources[name] = text;
            continue;
        }
        if (!lines[i].starts_with(kRun)) continue;
        Transcript run;
        run.args = words_of(std::string_view(lines[i]).substr(kRun.size()));
        for (++i; i < lines.size() && lines[i] != "```" && !lines[i].starts_with("$ "); ++i)
            (lines[i].starts_with("machine: ") ? run.err : run.out) += lines[i] + "\n";
        --i;
        if (i + 2 >= lines.size() || lines[i + 1] != kStatus) continue;
        run.exit_code = std::stoi(lines[i + 2]);
        readme.runs.push_back(run);
    }
    return readme;
}

TEST(Readme, ItsProgramsBuildAndRunAsShown) {
    Readme readme = read_readme();
    ASSERT_TRUE(readme.sources.count("hello.cpp")) << "the README shows the hello program's source";
    ASSERT_GE(readme.runs.size(), 2u) << "and runs of its programs";
    ScratchDir scratch;
    fs::path store = scratch.path / "mystore";
    fs::copy(store_path(), store, fs::copy_options::recursive);
    for (const auto &[name, text] : readme.sources) {
        fs::path source = scratch.path / name;
        std::ofstream(source) << text;
        std::string program = fs::path(name).stem().string();
        ASSERT_EQ(sdk_build(D7E_SDK_PATH, "d7e-c++", source, store / program, ""), "") << name;
    }
    for (Transcript run : readme.runs) {
        std::string shown;
        for (auto &word : run.args) {
            shown += " " + word;
            if (word == "mystore") word = store.string();
        }
        SCOPED_TRACE("./d7e run" + shown);
        std::vector<std::string> argv{machine_path(), "run"};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        auto r = run_process(argv);
        EXPECT_EQ(r.out, run.out);
        EXPECT_EQ(r.err, run.err);
        EXPECT_EQ(r.exit_code, run.exit_code);
    }
}

}  // namespace
}  // namespace d7e::test
