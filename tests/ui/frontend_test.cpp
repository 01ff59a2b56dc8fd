// The headless front end and the screen file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/frontend.h"

namespace d7e {
namespace {

namespace fs = std::filesystem;

// The process id keeps test processes running at the same time apart; within one process the same
// stem gives the same path.
fs::path temp_path(const char *stem) {
    return fs::temp_directory_path() / (std::string(stem) + "-" + std::to_string(getpid()));
}

// Reads in binary so control bytes compare exactly. A file that cannot be opened reads as an empty
// string.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(Console &console, std::string_view text) {
    console.write({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
}

// Standard output sent to a file for the lifetime of the object.
class CapturedStdout {
public:
    explicit CapturedStdout(const fs::path &path) : path_(path) {
        // Text still buffered from before must go to the old standard output, or it would land in
        // the file once the descriptor is switched.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        // Descriptor 1 now refers to the file by itself, so the extra one can go.
        close(fd);
    }
    ~CapturedStdout() { restore(); }
    // Puts the saved descriptor back once; the -1 set at the end makes a later call, such as the
    // destructor's, do nothing.
    void restore() {
        if (saved_ < 0) return;
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }

private:
    fs::path path_;
    int saved_ = -1;
};

TEST(HeadlessFrontend, CopiesConsoleBytesToStandardOutputAsWritten) {
    fs::path out = temp_path("d7e-headless-out");
    Console console;
    Keyboard keyboard;
    {
        CapturedStdout capture(out);
        // Declared after capture and so destroyed before it: standard output still goes to the
        // file while the front end is torn down.
        auto frontend = make_headless_frontend(console);
        write(console, "Hello World!\n");
        EXPECT_EQ(read_file(out), "Hello World!\n") << "text must be out before the front end goes";
        // Moving the cursor must add no bytes: the final comparison expects "ab" directly after
        // the first newline.
        console.set_cursor(5, 5);
        write(console, "ab\bc\r");
        EXPECT_TRUE(frontend->poll(keyboard, 0));
        EXPECT_TRUE(frontend->poll(keyboard, 1000));
        EXPECT_FALSE(frontend->interactive());
        EXPECT_FALSE(keyboard.has_key()) << "the headless front end has no keys to give";
    }
    write(console, "after");   // the front end is gone: nothing more is copied
    EXPECT_EQ(read_file(out), "Hello World!\nab\bc\r") << "the bytes as written, control bytes included";
    fs::remove(out);
}

TEST(ScreenFile, HoldsTheScreenAsTwentyFiveLines) {
    fs::path file = temp_path("d7e-screen");
    Console console;
    write(console, "first\n\n third  ");
    // Row 24, column 70, both counted from 0: the last of the 25 lines.
    console.set_cursor(24, 70);
    write(console, "bottom");
    write_screen_file(console, file);
    // The first write fills rows 0 to 2, 21 empty lines cover rows 3 to 23, and row 24 is 70
    // blanks and "bottom". Blanks before a line's text are kept, while the two after "third" are
    // dropped.
    std::string expected = "first\n\n third\n" + std::string(21, '\n') + std::string(70, ' ') + "bottom\n";
    EXPECT_EQ(read_file(file), expected);
    fs::remove(file);
}

TEST(ScreenFile, AnUnwritablePathIsAHostError) {
    Console console;
    // The parent directory does not exist, so creating the file fails whatever rights the test
    // runs with.
    EXPECT_THROW(write_screen_file(console, "/nonexistent-dir/screen"), std::runtime_error);
}

}  // namespace
}  // namespace d7e
