// The program store over a small folder: what the listing holds, the
// table of contents' bytes, reads by offset and count, and names that try
// to reach outside the store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "store/program_store.h"

namespace d7e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on. An existing file is overwritten, and binary mode with a counted string keeps
// zero bytes as they are.
void put_file(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// root/store holds the programs; root/outside and root/store/sub/inner
// are files a name must never reach.
class ProgramStoreTest : public ::testing::Test {
protected:
    // The process id keeps test processes that run side by side out of each other's folders, and
    // clearing first removes what an interrupted run with the same id left behind. The list of
    // refused names spells this path out again, so change both together.
    void SetUp() override {
        root = fs::temp_directory_path() / ("d7e-store-test-" + std::to_string(getpid()));
        fs::remove_all(root);
        dir = root / "store";
        fs::create_directories(dir / "sub");
        put_file(dir / "shell", "SHELL-BYTES");
        // Each digit is its own offset, so an expected read can be checked by eye: from offset 7
        // it must begin with 7.
        put_file(dir / "init", "0123456789");
        put_file(dir / "Zed", "z");
        put_file(dir / "empty", "");
        put_file(dir / ".hidden", "secret");
        put_file(dir / "sub" / "inner", "inner");
        put_file(root / "outside", "outside");
        // The link leads to a regular file inside the store, so it is expected in the listing
        // under its own name.
        fs::create_symlink(dir / "init", dir / "linked");
    }
    // gtest calls this even after a failed ASSERT in the test body. remove_all deletes the link
    // itself and does not follow it.
    void TearDown() override { fs::remove_all(root); }

    // Fills the buffer with '#' first and returns all of it, not just the bytes copied, so a test
    // sees both what arrived and that the rest was left alone. Five bytes of init from offset 7
    // give "789##" with *result 3.
    std::string read(const ProgramStore &store, const std::string &name, int64_t offset, size_t count,
                     int *result) {
        std::vector<uint8_t> out(count, '#');
        *result = store.read(name, offset, out);
        return std::string(out.begin(), out.end());
    }

    fs::path root, dir;
};

TEST_F(ProgramStoreTest, TheTableOfContentsListsRegularFilesSortedWithAnEmptyNameAtTheEnd) {
    ProgramStore store(dir);
    const auto &toc = store.table_of_contents();
    // The s suffix keeps the embedded zeros; a plain literal would end at the first one. Zed leads
    // because 'Z' (0x5A) is below the lowercase letters.
    EXPECT_EQ(std::string(toc.begin(), toc.end()), "Zed\0empty\0init\0linked\0shell\0\0"s)
        << "folders and hidden files are not programs; names sort by byte";
}

TEST_F(ProgramStoreTest, AnEmptyStoreHasOnlyTheFinalZero) {
    fs::path empty = root / "empty-store";
    fs::create_directories(empty);
    ProgramStore store(empty);
    EXPECT_EQ(store.table_of_contents(), std::vector<uint8_t>{0});
    int n = 0;
    // The name "." reads the table of contents, here one zero byte, so three of the four fill
    // bytes survive.
    EXPECT_EQ(read(store, ".", 0, 4, &n), "\0###"s);
    EXPECT_EQ(n, 1);
}

TEST_F(ProgramStoreTest, AFolderThatCannotBeReadIsAHostError) {
    // Classes derived from std::runtime_error pass too, std::filesystem::filesystem_error among
    // them.
    EXPECT_THROW(ProgramStore(root / "missing"), std::runtime_error);
}

TEST_F(ProgramStoreTest, AddedFilesJoinTheListingUnderTheirFileNames) {
    put_file(root / "added", "ADDED");
    put_file(root / "shell", "OTHER-SHELL");
    ProgramStore store(dir, {root / "added", root / "shell"});
    const auto &toc = store.table_of_contents();
    EXPECT_EQ(std::string(toc.begin(), toc.end()), "Zed\0added\0empty\0init\0linked\0shell\0\0"s)
        << "each name once, in order";
    int n = 0;
    EXPECT_EQ(read(store, "added", 1, 4, &n), "DDED");
    EXPECT_EQ(read(store, "shell", 0, 5, &n), "OTHER") << "an added file takes the place of the program of its name";
    auto bytes = store.load("added");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "ADDED");
    EXPECT_EQ(store.path_of("added"), root / "added") << "a debugger reads the symbols from the file itself";
    EXPECT_EQ(store.path_of("init"), dir / "init");
}

struct ReadCase {
    const char *what;
    std::string name;
    int64_t offset;
    size_t count;
    int result;
    // The whole buffer, so its length must equal count, with '#' for each byte the read must not
    // touch.
    std::string buffer_after;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ReadCase.
void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << "read of " << ::testing::PrintToString(c.name) << " at offset " << c.offset << ", count " << c.count
        << ", gives " << c.result;
}

class ProgramStoreRead : public ProgramStoreTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProgramStoreRead, CopiesFromTheOffsetUpToTheCount) {
    const ReadCase &c = GetParam();
    ProgramStore store(dir);
    int n = 0;
    // The call sets n, so n is checked in a statement of its own afterwards.
    EXPECT_EQ(read(store, c.name, c.offset, c.count, &n), c.buffer_after) << c.what;
    EXPECT_EQ(n, c.result) << c.what;
}

// The table of contents is 29 bytes: Zed at 0, empty at 4, init at 10, linked at 15, shell at 22,
// and the final zero at 28. A new file in SetUp shifts these numbers. Test names are made from the
// descriptions and must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramStoreRead, ::testing::Values(
    ReadCase{"a whole file into a larger buffer", "init", 0, 12, 10, "0123456789##"},
    ReadCase{"the count limits the copy", "init", 0, 4, 4, "0123"},
    ReadCase{"from an offset", "init", 7, 5, 3, "789##"},
    ReadCase{"the last byte", "init", 9, 1, 1, "9"},
    ReadCase{"an offset at the end copies nothing", "init", 10, 3, 0, "###"},
    ReadCase{"an offset past the end copies nothing", "init", 1000, 3, 0, "###"},
    ReadCase{"a negative offset fails", "init", -1, 3, -1, "###"},
    ReadCase{"a count of zero copies nothing", "init", 0, 0, 0, ""},
    ReadCase{"an empty program", "empty", 0, 3, 0, "###"},
    ReadCase{"a link to a program", "linked", 2, 3, 3, "234"},
    ReadCase{"the table of contents whole", ".", 0, 40, 29, "Zed\0empty\0init\0linked\0shell\0\0###########"s},
    ReadCase{"the table of contents filling the buffer exactly", ".", 0, 29, 29,
             "Zed\0empty\0init\0linked\0shell\0\0"s},
    ReadCase{"the table of contents cut at the count", ".", 0, 10, 10, "Zed\0empty\0"s},
    ReadCase{"the table of contents from an offset", ".", 4, 6, 6, "empty\0"s},
    ReadCase{"the table of contents from its final zero", ".", 28, 2, 1, "\0#"s},
    ReadCase{"the table of contents past its end", ".", 29, 2, 0, "##"},
    ReadCase{"a name the store does not hold", "nosuch", 0, 3, -1, "###"}),
    [](const auto &info) { return test::case_name(info.param.what); });

// A fixture has one parameter type, so the bare names need a class apart from ProgramStoreRead.
class ProgramStoreRefusedName : public ProgramStoreTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ProgramStoreRefusedName, NeverReachesTheFileSystem) {
    ProgramStore store(dir);
    const std::string &name = GetParam();
    int n = 0;
    // Reading, asking and loading must all refuse the name. Eight untouched '#' show that nothing
    // was copied, and n starts at 0, so -1 must come from the call.
    EXPECT_EQ(read(store, name, 0, 8, &n), "########") << name;
    EXPECT_EQ(n, -1) << name;
    EXPECT_FALSE(store.contains(name)) << name;
    EXPECT_FALSE(store.load(name)) << name;
}

// Parameters are built before SetUp runs, so the absolute path cannot use root and is put together
// again here. "init\0"s has five characters and differs from the listed "init"; "INIT" shows that
// case counts.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramStoreRefusedName, ::testing::Values(
    "../outside", "sub/inner", "sub", "..", "", "./init", "init/", "/etc/passwd",
    (fs::temp_directory_path() / ("d7e-store-test-" + std::to_string(getpid())) / "outside").string(),
    ".hidden", "init\0"s, "INIT"));

TEST_F(ProgramStoreTest, LoadGivesTheProgramsBytes) {
    ProgramStore store(dir);
    auto bytes = store.load("shell");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "SHELL-BYTES");
    auto empty = store.load("empty");
    ASSERT_TRUE(empty) << "an empty file is a program the loader may refuse, not a missing one";
    EXPECT_TRUE(empty->empty());
}

// The listing is fixed when the store is built, while the bytes come from the folder at each call.
// A file added later stays unknown, and a listed one that has gone fails to load and to read.
TEST_F(ProgramStoreTest, OnlyNamesListedAtTheStartExist) {
    ProgramStore store(dir);
    put_file(dir / "latecomer", "late");
    EXPECT_FALSE(store.contains("latecomer"));
    EXPECT_FALSE(store.load("latecomer"));
    fs::remove(dir / "shell");
    EXPECT_FALSE(store.load("shell")) << "a program gone from the folder cannot be loaded";
    int n = 0;
    read(store, "shell", 0, 4, &n);
    EXPECT_EQ(n, -1);
}

TEST_F(ProgramStoreTest, AFileReplacedByAFifoIsRefusedWithoutWaiting) {
    // The store must be built before the swap, so that init is listed as a regular file and the
    // refusal has to come when it is opened.
    ProgramStore store(dir);
    fs::remove(dir / "init");
    ASSERT_EQ(mkfifo((dir / "init").c_str(), 0600), 0);
    // Run on another thread: a store that waited on the FIFO would hang.
    auto attempt = std::async(std::launch::async, [&] {
        std::string why;
        bool loaded = store.load("init", &why).has_value();
        int n = 0;
        read(store, "init", 0, 4, &n);
        return std::make_tuple(loaded, why, n);
    });
    // The future from std::async waits for its thread when destroyed, so leaving the test with the
    // open still blocked would hang here too.
    if (attempt.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Release the blocked open with a writer, then fail.
        int fd = open((dir / "init").c_str(), O_RDWR);
        attempt.wait();
        close(fd);
        FAIL() << "the store blocked on a FIFO";
    }
    auto [loaded, why, n] = attempt.get();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(why, "not a regular file");
    EXPECT_EQ(n, -1) << "read_file of a FIFO must fail";
}

TEST_F(ProgramStoreTest, EachRefusalToLoadSaysWhy) {
    fs::resize_file(fs::path(dir / "shell"), kMaxProgramBytes + 1);   // sparse: costs no disk
    put_file(dir / "locked", "x");
    // Built after shell has grown past the limit but before init and locked are spoiled, so all
    // three are listed and each refusal comes from load itself.
    ProgramStore store(dir);
    fs::remove(dir / "init");
    fs::create_directory(dir / "init");
    // TearDown can still delete the file, since that takes rights on the folder, not on the file.
    fs::permissions(dir / "locked", fs::perms::none);
    struct Case {
        const char *name;
        std::string why;
    };
    std::vector<Case> cases = {
        {"nosuch", "no such program in the store"},
        {"shell", "larger than the 64 MiB a program may be"},
        {"init", "not a regular file"},
    };
    // Root reads any file whatever its permissions.
    if (geteuid() != 0) cases.push_back({"locked", "cannot be read: Permission denied"});
    for (const Case &c : cases) {
        std::string why;
        EXPECT_FALSE(store.load(c.name, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    std::string why = "unchanged";
    // One byte less and the same store accepts the file, so the size is judged at load time and
    // the limit itself is allowed.
    fs::resize_file(fs::path(dir / "shell"), kMaxProgramBytes);
    EXPECT_TRUE(store.load("shell", &why)) << "a program of exactly the limit loads";
}

}  // namespace
}  // namespace d7e
