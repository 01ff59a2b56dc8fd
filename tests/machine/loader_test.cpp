// The loader takes only sound ELF32 i386 executables: each malformed
// variant of a good program is refused when the machine starts it and when
// a running program execs it, and the caller of exec goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "kernel/abi.h"
#include "machine_run.h"

namespace d7e::test {
namespace {
namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Reads the whole file in binary mode, byte for byte; a file that cannot be opened yields an empty
// vector, which SetUp catches with its check that the good program is not empty.
Bytes read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The field is copied out with memcpy, so its offset needs no alignment. The caller must make sure
// that four bytes exist at that offset, since nothing here checks the range.
uint32_t get32(const Bytes &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}
void put32(Bytes &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put16(Bytes &b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// Offset of the program header of the n-th loadable, non-empty segment.
size_t load_header(const Bytes &b, int n) {
    // In an ELF32 header the offset of the program header table is at byte 28 and the number of
    // its entries at byte 44.
    uint32_t phoff = get32(b, 28);
    uint16_t phnum;
    std::memcpy(&phnum, &b[44], 2);
    for (uint16_t i = 0; i < phnum; ++i) {
        size_t at = phoff + 32u * i;
        // Type 1 is a loadable segment and offset 20 holds its size in memory. The countdown comes
        // last in the condition, so only matching headers use it up: with n = 1 the first match
        // lowers n to 0 and the second is returned.
        if (get32(b, at) == 1 && get32(b, at + 20) != 0 && n-- == 0) return at;
    }
    throw std::runtime_error("fixture has too few segments");
}

// One way to break a good program. The name serves both as the file's name in the test store and
// as the program name given to the machine.
struct Malformed {
    const char *name;
    const char *reason;   // what the machine says when it refuses to start it
    std::function<void(Bytes &)> spoil;
};

// Header offsets used below: 16 type, 18 machine, 24 entry point, 28 program header table, 42
// header size, 44 header count. Within a program header: 4 file offset, 8 address, 16 size in the
// file, 20 size in memory, 24 flags. Each entry is meant to be refused for exactly the reason
// given, so an edit must not trip an earlier check.
const std::vector<Malformed> kMalformed = {
    {"bad_magic", "not ELF", [](Bytes &b) { b[1] = 'X'; }},
    {"class64", "not 32-bit", [](Bytes &b) { b[4] = 2; }},
    {"big_endian", "not little-endian", [](Bytes &b) { b[5] = 2; }},
    {"relocatable", "not an executable", [](Bytes &b) { put16(b, 16, 1); }},
    {"other_machine", "not for i386", [](Bytes &b) { put16(b, 18, 62); }},
    {"headers_outside", "program headers outside the file", [](Bytes &b) { put32(b, 28, uint32_t(b.size()) - 8); }},
    {"no_headers", "bad number of program headers", [](Bytes &b) { put16(b, 44, 0); }},
    {"too_many_headers", "bad number of program headers", [](Bytes &b) { put16(b, 44, 4000); }},
    {"odd_header_size", "odd program header size", [](Bytes &b) { put16(b, 42, 40); }},
    {"filesz_over_memsz", "segment larger in the file than in memory", [](Bytes &b) {
         // The file size is derived from the memory size, so it is too large by exactly one byte
         // whatever the fixture's segment measures.
         size_t h = load_header(b, 0);
         put32(b, h + 16, get32(b, h + 20) + 1);
     }},
    {"segment_outside_file", "segment outside the file", [](Bytes &b) { put32(b, load_header(b, 0) + 4, uint32_t(b.size())); }},
    {"segment_below_user", "segment outside the user range", [](Bytes &b) { put32(b, load_header(b, 0) + 8, 0x1000); }},
    {"segment_past_top", "segment outside the user range", [](Bytes &b) {
         // The start alone is still below 0xc0000000; only start plus size, 0xbffff000 + 0x2000 =
         // 0xc0001000, goes past it. This exercises the check of a segment's end.
         size_t h = load_header(b, 0);
         put32(b, h + 8, 0xbffff000u);
         put32(b, h + 20, 0x2000);
     }},
    {"segments_overlap", "segments overlap", [](Bytes &b) {
         // Both segments are non-empty, because load_header skips empty ones, so giving them the
         // same start is enough to make them overlap.
         put32(b, load_header(b, 1) + 8, get32(b, load_header(b, 0) + 8));
     }},
    {"entry_outside_code", "entry point outside the code", [](Bytes &b) { put32(b, 24, get32(b, load_header(b, 1) + 8)); }},
    {"writable_code", "writable code segment", [](Bytes &b) { put32(b, load_header(b, 0) + 24, 7); }},
    {"segment_into_stack", "a segment reaches into the initial stack (0xbfffb000 to 0xc0000000)",
     [](Bytes &b) { put32(b, load_header(b, 1) + 8, 0xbffff000u); }},
    {"truncated", "shorter than an ELF header", [](Bytes &b) { b.resize(30); }},
    {"empty", "shorter than an ELF header", [](Bytes &b) { b.clear(); }},
};

class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the path has to be a writable string, and
        // the final name is read back from it.
        std::string pattern = (fs::temp_directory_path() / "d7e-loader-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        store_ = pattern;
        Bytes good = read_file(fs::path(fixture_store_path()) / "hello");
        ASSERT_FALSE(good.empty());
        write("good", good);
        fs::copy_file(fs::path(fixture_store_path()) / "misc", store_ / "misc");
        for (const Malformed &m : kMalformed) {
            // Every variant starts from a fresh copy, so each file carries one defect and not
            // those of the entries before it.
            Bytes bad = good;
            m.spoil(bad);
            write(m.name, bad);
        }
    }
    void TearDown() override { fs::remove_all(store_); }
    void write(const std::string &name, const Bytes &bytes) {
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before a machine opens it.
        std::ofstream(store_ / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    fs::path store_;
};

// The control for the tests below: copying through read_file and write keeps the program runnable,
// so a refusal comes from the spoiling.
TEST_F(Loader, TheUnspoiledCopyRuns) {
    MachineRun run = run_machine({"run", "--store", store_.string(), "--headless", "good"});
    EXPECT_EQ(run.out, "hello\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST_F(Loader, MalformedProgramsDoNotStart) {
    for (const Malformed &m : kMalformed) {
        MachineRun run = run_machine({"run", "--store", store_.string(), "--headless", m.name});
        // The whole error output is compared, so any extra line fails the test too.
        EXPECT_EQ(run.err, std::string("machine: cannot start ") + m.name + ": " + m.reason + "\n");
        EXPECT_EQ(run.exit_code, 2) << m.name;
        EXPECT_EQ(run.out, "") << m.name;
    }
}

TEST_F(Loader, AProgramOverTheSizeLimitIsRefusedAsTooLarge) {
    fs::copy_file(store_ / "good", store_ / "huge");
    // One byte over 64 MiB. The headers at the front stay as they were, so only the size can be
    // the ground for refusal.
    fs::resize_file(store_ / "huge", (64u << 20) + 1);   // sparse: costs no disk
    MachineRun run = run_machine({"run", "--store", store_.string(), "--headless", "huge"});
    EXPECT_EQ(run.err, "machine: cannot start huge: larger than the 64 MiB a program may be\n");
    EXPECT_EQ(run.exit_code, 2);
    struct Case {
        const char *name;
        int32_t result;
    };
    // Exec must tell a file that exists but is refused from a name that is not in the store, hence
    // two different result codes.
    for (const Case &c : {Case{"huge", exec_error::kNotAnExecutable}, Case{"missing", exec_error::kNoSuchProgram}}) {
        MachineRun exec = run_machine({"run", "--store", store_.string(), "--headless", "misc", "execresult", c.name});
        EXPECT_EQ(exec.log_lines(), std::vector<std::string>{"exec=" + std::to_string(c.result)})
            << c.name << ": a listed program that is refused is not a missing one";
    }
}

TEST_F(Loader, ExecOfAMalformedProgramFailsAndTheCallerGoesOn) {
    for (const Malformed &m : kMalformed) {
        MachineRun run = run_machine({"run", "--store", store_.string(), "--headless", "misc",
                                      "exec", m.name});
        auto lines = run.log_lines();
        ASSERT_EQ(lines.size(), 2u) << m.name << ": " << run.log << run.err;
        EXPECT_EQ(lines[0], "exec=1") << m.name << ": exec did not fail";
        EXPECT_EQ(lines[1], "still here") << m.name;
        EXPECT_EQ(run.exit_code, 0) << m.name << ": " << run.err;
    }
    // The counterpart: an exec that succeeds replaces the caller, so hello's output appears and
    // the caller's next line does not.
    MachineRun run = run_machine({"run", "--store", store_.string(), "--headless", "misc",
                                  "exec", "good"});
    EXPECT_EQ(run.out, "hello\n");
    EXPECT_EQ(run.log.find("still here"), std::string::npos);
}

}  // namespace
}  // namespace d7e::test
