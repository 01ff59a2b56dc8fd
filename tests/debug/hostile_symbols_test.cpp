// A program file is untrusted: its symbol table, lines, scopes and
// call-frame information may be spoiled in any way, and the stack the
// crashing program left may hold anything. Reading them must always give
// a report (perhaps a shorter one) in bounded time, never a crash or a
// hang. Each case spoils a good program's debug sections and walks a stack
// of garbage, of cycles and of return addresses into the code.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "machine_run.h"
#include "scratch_dir.h"
#include "symbols/call_chain.h"

namespace d7e::test {
namespace {

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, &b[at], 4);
    return v;
}
uint16_t get16(const std::vector<uint8_t> &b, size_t at) {
    uint16_t v = 0;
    if (at + 2 <= b.size()) std::memcpy(&v, &b[at], 2);
    return v;
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    if (at + 4 <= b.size()) std::memcpy(&b[at], &v, 4);
}

// One section of a 32-bit ELF file: where its header and its bytes are.
struct Section {
    size_t header = 0;   // file offset of the section header
    uint32_t offset = 0, size = 0;
};

std::map<std::string, Section> sections_of(const std::vector<uint8_t> &elf) {
    std::map<std::string, Section> out;
    uint32_t shoff = get32(elf, 0x20);
    uint16_t entsize = get16(elf, 0x2e), count = get16(elf, 0x30), names = get16(elf, 0x32);
    uint32_t strtab = get32(elf, shoff + names * entsize + 16);
    for (uint16_t i = 0; i < count; ++i) {
        size_t h = shoff + size_t(i) * entsize;
        std::string name(reinterpret_cast<const char *>(&elf[strtab + get32(elf, h)]));
        out[name] = {h, get32(elf, h + 16), get32(elf, h + 20)};
    }
    return out;
}

// The crashing program's memory: its loadable segments where they are
// loaded, and one stack page.
class FakeMemory : public GuestMemory {
public:
    static constexpr uint32_t kStack = 0xbff00000, kStackSize = 0x1000;

    FakeMemory(const std::vector<uint8_t> &elf, const std::vector<uint32_t> &stack) {
        uint32_t phoff = get32(elf, 0x1c);
        uint16_t entsize = get16(elf, 0x2a), count = get16(elf, 0x2c);
        for (uint16_t i = 0; i < count; ++i) {
            size_t h = phoff + size_t(i) * entsize;
            if (get32(elf, h) != 1) continue;   // PT_LOAD
            uint32_t offset = get32(elf, h + 4), vaddr = get32(elf, h + 8), filesz = get32(elf, h + 16);
            if (offset + filesz <= elf.size())
                regions_[vaddr] = {elf.begin() + offset, elf.begin() + offset + filesz};
        }
        std::vector<uint8_t> bytes(kStackSize);
        std::memcpy(bytes.data(), stack.data(), std::min<size_t>(kStackSize, stack.size() * 4));
        regions_[kStack] = bytes;
    }
    bool read(uint32_t addr, std::span<uint8_t> out) const override {
        auto it = regions_.upper_bound(addr);
        if (it == regions_.begin()) return false;
        --it;
        uint64_t from = uint64_t(addr) - it->first;
        if (from + out.size() > it->second.size()) return false;
        std::memcpy(out.data(), it->second.data() + from, out.size());
        return true;
    }
    bool write(uint32_t, std::span<const uint8_t>) override { return false; }
    std::optional<std::string> read_string(uint32_t, size_t) const override { return std::nullopt; }

private:
    std::map<uint32_t, std::vector<uint8_t>> regions_;
};

const std::string kProgram = std::string(D7E_STORE_PATH) + "/hogframes";

// The stacks a crashing program may leave, for registers that point into
// it: random words, frame pointers in a cycle, and words that are all
// return addresses into the program's code.
std::vector<std::pair<std::string, std::vector<uint32_t>>> stacks(uint32_t code) {
    std::mt19937 random(7);
    std::vector<uint32_t> garbage(FakeMemory::kStackSize / 4), cycle(garbage.size()), returns(garbage.size());
    for (uint32_t &w : garbage) w = random();
    for (size_t i = 0; i < cycle.size(); i += 2) {
        cycle[i] = FakeMemory::kStack + uint32_t(((i + 2) % cycle.size()) * 4);   // saved ebp: the next frame...
        cycle[i + 1] = code + uint32_t(i);                                          // ...and a return address
    }
    cycle[cycle.size() - 2] = FakeMemory::kStack;   // the last frame leads back to the first
    for (size_t i = 0; i < returns.size(); ++i) returns[i] = code + uint32_t(random() % 0x2000);
    return {{"garbage", garbage}, {"cycle", cycle}, {"returns", returns}};
}

// Reads the program file and walks every stack from a few places in its
// code, as a crash report does; the report must be made, whatever it says.
void report_crashes(std::vector<uint8_t> elf, uint32_t code) {
    std::vector<uint8_t> copy = elf;
    auto symbols = ProgramSymbols::read(std::move(copy));
    if (!symbols) return;   // not an ELF file any more: no chain, which is a report too
    for (auto &[name, stack] : stacks(code)) {
        FakeMemory memory(elf, stack);
        for (uint32_t pc : {code, code + 0x28, code + 0x40, code + 0x80, 0u, 0xffffffffu}) {
            Registers regs;
            regs.eip = pc;
            regs.esp = FakeMemory::kStack;
            regs.ebp = FakeMemory::kStack + 8;
            std::string chain = describe_call_chain(*symbols, regs, memory);
            EXPECT_LT(chain.size(), 1u << 16) << name;
        }
    }
}

// The walks follow real frames: the unspoiled program, on the stack of
// return addresses, gives a chain of more than one frame.
TEST(SpoiledProgram, TheUnspoiledProgramGivesLongChains) {
    std::vector<uint8_t> good = read_file(kProgram);
    auto sections = sections_of(good);
    uint32_t code = get32(good, sections[".text"].header + 12);
    auto symbols = ProgramSymbols::read(std::vector<uint8_t>(good));
    ASSERT_TRUE(symbols);
    for (auto &[name, stack] : stacks(code)) {
        if (name != "returns") continue;
        FakeMemory memory(good, stack);
        Registers regs;
        regs.eip = code + 0x28;
        regs.esp = FakeMemory::kStack;
        regs.ebp = FakeMemory::kStack + 8;
        std::string chain = describe_call_chain(*symbols, regs, memory);
        EXPECT_NE(chain.find(" <- "), std::string::npos) << name << ": " << chain;
    }
}

struct Spoiling {
    const char *name;
    void (*apply)(std::vector<uint8_t> &elf, const Section &s);
};

const Spoiling kSpoilings[] = {
    {"zeroed", [](std::vector<uint8_t> &e, const Section &s) { std::fill_n(&e[s.offset], s.size, 0); }},
    {"all ones", [](std::vector<uint8_t> &e, const Section &s) { std::fill_n(&e[s.offset], s.size, 0xff); }},
    {"size past the file", [](std::vector<uint8_t> &e, const Section &s) { put32(e, s.header + 20, 0xfffffff0); }},
    {"offset past the file", [](std::vector<uint8_t> &e, const Section &s) { put32(e, s.header + 16, 0x7ffffff0); }},
    {"cut to 5 bytes", [](std::vector<uint8_t> &e, const Section &s) { put32(e, s.header + 20, 5); }},
    {"first length huge", [](std::vector<uint8_t> &e, const Section &s) { put32(e, s.offset, 0xfffffff0); }},
    {"first length 64-bit and huge",
     [](std::vector<uint8_t> &e, const Section &s) {
         put32(e, s.offset, 0xffffffff);
         put32(e, s.offset + 4, 0xfffffff0);
         put32(e, s.offset + 8, 0x7fffffff);
     }},
    {"every word a big offset",
     [](std::vector<uint8_t> &e, const Section &s) {
         for (uint32_t at = 4; at + 4 <= s.size; at += 4) put32(e, s.offset + at, 0x7ffffff0 + at);
     }},
    {"second half repeats the first",
     [](std::vector<uint8_t> &e, const Section &s) {
         std::memcpy(&e[s.offset + s.size / 2], &e[s.offset], s.size / 2);
     }},
};

const char *const kDebugSections[] = {".debug_frame", ".debug_info", ".debug_abbrev", ".debug_line",
                                      ".debug_aranges", ".debug_rnglists", ".debug_str", ".symtab",
                                      ".strtab"};

class SpoiledProgram : public testing::TestWithParam<const char *> {};

TEST_P(SpoiledProgram, EverySpoilingStillGivesAReport) {
    std::vector<uint8_t> good = read_file(kProgram);
    ASSERT_GT(good.size(), 0x100u) << kProgram;
    auto sections = sections_of(good);
    ASSERT_TRUE(sections.count(GetParam())) << GetParam() << " not in " << kProgram;
    uint32_t code = sections[".text"].size ? get32(good, sections[".text"].header + 12) : 0;
    for (const Spoiling &spoiling : kSpoilings) {
        SCOPED_TRACE(spoiling.name);
        std::vector<uint8_t> elf = good;
        spoiling.apply(elf, sections[GetParam()]);
        report_crashes(elf, code);
    }
}

INSTANTIATE_TEST_SUITE_P(Sections, SpoiledProgram, testing::ValuesIn(kDebugSections),
                         [](const auto &info) {
                             std::string name = info.param + 1;
                             std::replace(name.begin(), name.end(), '_', ' ');
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });

// Random byte flips over the debug sections; D7E_FLIP_ROUNDS asks for more.
TEST(SpoiledProgram, RandomByteFlipsInTheDebugSections) {
    std::vector<uint8_t> good = read_file(kProgram);
    ASSERT_GT(good.size(), 0x100u) << kProgram;
    auto sections = sections_of(good);
    uint32_t code = get32(good, sections[".text"].header + 12);
    const char *env = std::getenv("D7E_FLIP_ROUNDS");
    int rounds = env ? std::atoi(env) : 200;
    std::mt19937 random(11);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<uint8_t> elf = good;
        int flips = 1 + int(random() % 16);
        for (int i = 0; i < flips; ++i) {
            // Now and then the section headers themselves.
            Section headers{0, get32(good, 0x20), uint32_t(get16(good, 0x2e)) * get16(good, 0x30)};
            const Section &s = random() % 8 == 0 ? headers : sections[kDebugSections[random() % 6]];
            if (s.size == 0) continue;
            uint32_t at = s.offset + random() % s.size;
            switch (random() % 4) {
            case 0: elf[at] = uint8_t(random()); break;
            // A word that is an offset inside the section: references
            // to other entries, to their parents, to themselves.
            case 1: put32(elf, at, uint32_t(random() % s.size)); break;
            default: elf[at] ^= uint8_t(1u << (random() % 8));
            }
        }
        report_crashes(elf, code);
    }
}

// Through the machine: a program whose debug sections are spoiled still
// gets its kill line when it crashes.
TEST(SpoiledProgram, CrashingStillGivesTheKillLine) {
    std::vector<uint8_t> good = read_file(std::string(D7E_STORE_PATH) + "/strayref");
    auto sections = sections_of(good);
    for (const char *section : {".debug_frame", ".debug_info", ".debug_line", ".symtab"}) {
        for (const Spoiling &spoiling : kSpoilings) {
            SCOPED_TRACE(std::string(section) + " " + spoiling.name);
            std::vector<uint8_t> elf = good;
            spoiling.apply(elf, sections[section]);
            ScratchDir dir;
            std::filesystem::create_directory(dir.path / "store");
            std::ofstream(dir.path / "store" / "strayref", std::ios::binary)
                .write(reinterpret_cast<const char *>(elf.data()), std::streamsize(elf.size()));
            MachineRun run = run_machine({"run", "--headless", "--store", (dir.path / "store").string(),
                                          "--max-ticks", "2000", "strayref"});
            EXPECT_NE(run.err.find("killed: page fault at 0x31337000 (write, not present), eip 0x1000040"),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("strayref exited with status -2"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
}  // namespace d7e::test
