// The store's programs start exactly as they always have: nothing they
// are built from has a constructor or destructor list, which their
// linker script would discard without a word. The same check finds the
// list in an SDK-built object that has one, so it can fail.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "sdk_build.h"
#include "sdk_program.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

// The constructor and destructor list sections readelf shows in an object
// file or archive, one line each.
std::string lists_in(const std::string &file) {
    std::string sections = tool_output("readelf -SW " + file + " 2>&1");
    std::string found;
    std::regex list_section("\\] (\\.(pre)?init_array|\\.fini_array|\\.ctors|\\.dtors)\\S*");
    for (std::sregex_iterator it(sections.begin(), sections.end(), list_section), end; it != end; ++it)
        found += file + ":" + it->str().substr(1) + "\n";
    return found;
}

TEST(StoreLists, NoStoreProgramHasAConstructorList) {
    std::ifstream list(D7E_STORE_OBJECTS_LIST);
    std::string file, found;
    int files = 0;
    while (std::getline(list, file)) {
        if (file.empty()) continue;
        ASSERT_TRUE(fs::exists(file)) << file;
        found += lists_in(file);
        files++;
    }
    EXPECT_GT(files, 3) << "the store's objects and libraries are listed";
    EXPECT_EQ(found, "");
}

TEST(StoreLists, TheCheckFindsAConstructorList) {
    SdkProgram program;
    fs::path source = program.dir.path / "global.cpp";
    std::ofstream(source) << "struct Counter { int n; Counter() : n(1) {} };\nCounter g;\n";
    fs::path object = program.dir.path / "global.o";
    ASSERT_EQ(std::system((sdk_path() + "/bin/d7e-c++ -c -o " + object.string() + " " + source.string()).c_str()), 0);
    EXPECT_NE(lists_in(object.string()).find(".init_array"), std::string::npos);
}

}  // namespace
}  // namespace d7e::test
