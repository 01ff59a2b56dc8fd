// The linked layout that guardcheck, imageprobe and imagerecall depend on,
// read from the executables in the store with nm, readelf and objdump.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "program_run.h"

namespace d7e::test::suite_memory {
namespace {

// The size stays 0 for a symbol that nm lists without one, so a check that adds size to address
// needs a symbol for which nm printed both.
struct Symbol {
    uint32_t address = 0;
    uint32_t size = 0;
    char type = '?';
};

struct Segment {
    uint32_t offset, address, file_size, memory_size;
    std::string flags;   // as readelf shows them: "R", "R E", "RW"
    // Half-open: `to` is the first address past the range and may equal the segment's end. A whole
    // page is covered when the segment's memory reaches the page's last byte.
    bool covers(uint32_t from, uint32_t to) const {
        return from >= address && to <= address + memory_size;
    }
};

struct Image {
    std::string path;
    std::map<std::string, Symbol> symbols;
    // Has a row for each parsed nm line, so aliases at one address and repeated names survive
    // here, whereas the map above keeps one entry per name, the last one read.
    std::vector<std::pair<uint32_t, std::string>> by_address;   // nm -n order
    std::vector<Segment> segments;
    std::string bytes;

    explicit Image(const std::string &program) : path(store_path() + "/" + program) {
        std::istringstream nm(tool_output("nm -nS " + path));
        // Tried first. The bare pattern cannot take a sized line by mistake, since its second
        // field is a single character. Undefined symbols, which nm prints with blanks for the
        // address, match neither and are skipped.
        const std::regex sized("([0-9a-f]+) ([0-9a-f]+) (.) (\\S+)");
        const std::regex bare("([0-9a-f]+) (.) (\\S+)");
        for (std::string line; std::getline(nm, line);) {
            std::smatch m;
            Symbol s;
            std::string name;
            if (std::regex_match(line, m, sized)) {
                s = {uint32_t(std::stoul(m[1], nullptr, 16)), uint32_t(std::stoul(m[2], nullptr, 16)),
                     m[3].str()[0]};
                name = m[4];
            } else if (std::regex_match(line, m, bare)) {
                s = {uint32_t(std::stoul(m[1], nullptr, 16)), 0, m[2].str()[0]};
                name = m[3];
            } else {
                continue;
            }
            symbols[name] = s;
            by_address.emplace_back(s.address, name);
        }
        std::istringstream headers(tool_output("readelf -lW " + path));
        // The physical address is matched but not captured. The flags group is lazy because "R E"
        // contains a space: it grows just far enough for the alignment column to match, which
        // leaves the padding out, so "RW " is stored as "RW".
        const std::regex load(
            "\\s*LOAD\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+)\\s+0x[0-9a-f]+\\s+0x([0-9a-f]+)\\s+"
            "0x([0-9a-f]+)\\s+(.+?)\\s+0x[0-9a-f]+\\s*");
        for (std::string line; std::getline(headers, line);) {
            std::smatch m;
            if (!std::regex_match(line, m, load)) continue;
            segments.push_back({uint32_t(std::stoul(m[1], nullptr, 16)),
                                uint32_t(std::stoul(m[2], nullptr, 16)),
                                uint32_t(std::stoul(m[3], nullptr, 16)),
                                uint32_t(std::stoul(m[4], nullptr, 16)), m[5]});
        }
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }

    // An unknown name records a failure without stopping the test and yields 0, so the caller's
    // later comparisons still run and may fail as a consequence.
    uint32_t at(const std::string &name) const {
        auto it = symbols.find(name);
        if (it == symbols.end()) ADD_FAILURE() << path << " has no symbol " << name;
        return it == symbols.end() ? 0 : it->second.address;
    }

    // Both ends must lie in the same segment; a range that runs across two gives nullptr.
    const Segment *segment_of(uint32_t from, uint32_t to) const {
        for (const auto &s : segments)
            if (s.covers(from, to)) return &s;
        return nullptr;
    }

    // The loaded contents of [address, address + n): file bytes, zeros past
    // the segment's file part.
    std::string contents(uint32_t address, uint32_t n) const {
        const Segment *s = segment_of(address, address + n);
        if (!s) {
            ADD_FAILURE() << "no segment holds " << std::hex << address;
            return {};
        }
        std::string out(n, '\0');
        for (uint32_t i = 0; i < n; i++) {
            // Bytes at or past file_size keep the zero that `out` was filled with: with a
            // file_size of 0x10, offset 0x0F comes from the file and 0x10 reads as zero.
            // bytes.at() throws if the headers point beyond the file's end.
            uint32_t in_segment = address + i - s->address;
            if (in_segment < s->file_size) out[i] = bytes.at(s->offset + in_segment);
        }
        return out;
    }

    uint32_t word(uint32_t address) const {
        std::string w = contents(address, 4);
        if (w.size() != 4) return 0;
        // Little-endian: the bytes 01 02 03 00 make 0x00030201. The uint8_t casts keep a byte such
        // as 0xCE from being sign-extended into the upper bits.
        return uint32_t(uint8_t(w[0])) | uint32_t(uint8_t(w[1])) << 8 |
               uint32_t(uint8_t(w[2])) << 16 | uint32_t(uint8_t(w[3])) << 24;
    }
};

constexpr uint32_t kPage = 4096;
// Clears the low 12 bits, so 0x00102009 becomes 0x00102000.
uint32_t page_of(uint32_t address) { return address & ~(kPage - 1); }

TEST(GuardCheckLayout, ConstantIsAloneOnAReadOnlyPage) {
    Image image("guardcheck");
    uint32_t constant = image.at("guard_constant");
    uint32_t page = page_of(constant);

    const Segment *segment = image.segment_of(page, page + kPage);
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->flags, "R") << "the page must be neither writable nor executable";

    // The page holds "constant" and the start of the array after it, and
    // nothing else at all.
    std::string expected = std::string("constant") + '\0' + "push other things off of rodata page";
    // Padding to the full page makes the comparison reach the bytes after the text too, and it
    // pins "constant" to the first byte of the page.
    expected.resize(kPage, '\0');
    EXPECT_EQ(image.contents(page, kPage), expected);
    // The byte comparison cannot see a neighbour whose contents are zero, but the symbol table
    // can. A symbol counts by its start address, so guard_rodata_front, which begins a page
    // earlier, is skipped.
    for (const auto &[address, name] : image.by_address) {
        if (page_of(address) != page) continue;
        EXPECT_TRUE(name == "guard_constant" || name == "guard_rodata_back")
            << name << " shares the page of \"constant\"";
    }

    // The two arrays around it, in order, each a page long.
    uint32_t front = image.at("guard_rodata_front");
    uint32_t back = image.at("guard_rodata_back");
    EXPECT_EQ(front + kPage, constant);
    // Eight letters and the terminating NUL put the next array 9 bytes further on.
    EXPECT_EQ(back, constant + 9);
    EXPECT_EQ(image.contents(front, 30), std::string("push rodata onto its own page") + '\0');
}

TEST(ImageProbeLayout, InitialisedDataSpanThreePagesInTheirOrder) {
    Image image("imageprobe");
    uint32_t label = image.at("report_label");
    const Segment *data = image.segment_of(label, label + 4);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->flags, "RW");
    EXPECT_EQ(label, data->address) << "the label pointer starts the data";

    struct Datum {
        const char *name;
        uint32_t offset_from_label;
        uint32_t value;   // 0: the datum's own address
    };
    // The 8192-byte block at offset 12 pushes its successor to 12 + 8192 = 8204, two pages up. The
    // block's expected word, 0x030201, is its first four bytes 01 02 03 00.
    const Datum data_in_order[] = {
        {"probe_feed", 4, 0xFEED},      {"probe_face", 8, 0xFACE},
        {"probe_block", 12, 0x030201},  {"probe_far_face", 12 + 8192, 0xFACE},
        {"probe_self_a", 16 + 8192, 0}, {"probe_self_b", 20 + 8192, 0},
    };
    for (const auto &d : data_in_order) {
        uint32_t address = image.at(d.name);
        EXPECT_EQ(address, label + d.offset_from_label) << d.name;
        EXPECT_EQ(image.word(address), d.value ? d.value : address) << d.name;
    }
    std::string block = image.contents(image.at("probe_block"), 8192);
    EXPECT_EQ(block.substr(0, 3), "\x01\x02\x03");
    EXPECT_EQ(block.find_first_not_of('\0', 3), std::string::npos) << "the rest of the array is zero";

    EXPECT_EQ(page_of(image.at("probe_far_face")) - page_of(image.at("probe_feed")), 2 * kPage);
    uint32_t zeroed = image.at("probe_zeroed");
    // nm marks a global symbol in zeroed data with 'B'. For a missing name this lookup would
    // insert an entry of type '?', but at() has already reported it by then.
    EXPECT_EQ(image.symbols["probe_zeroed"].type, 'B');
    EXPECT_GT(zeroed, image.at("probe_self_b")) << "zeroed data lie above the initialised data";
    EXPECT_GE(zeroed - data->address, data->file_size) << "the zeroed int is not in the file";
}

TEST(ImageRecallLayout, TheChainAndTheSecondProbeEndTheCode) {
    Image image("imagerecall");
    std::vector<std::string> order{"main", "recall_first_probe"};
    for (int n = 1; n <= 45; n++) order.push_back("recall_chain_" + std::to_string(n));
    order.push_back("recall_second_probe");
    for (size_t i = 1; i < order.size(); i++)
        EXPECT_LT(image.at(order[i - 1]), image.at(order[i])) << order[i - 1] << " before " << order[i];

    // Nothing but the chain and the second probe above the chain's start,
    // and the second probe's last byte is the code's last byte.
    uint32_t chain = image.at("recall_chain_1");
    for (const auto &[address, name] : image.by_address) {
        char type = image.symbols[name].type;
        if ((type == 'T' || type == 't') && address >= chain)
            EXPECT_TRUE(name.rfind("recall_chain_", 0) == 0 || name == "recall_second_probe") << name;
    }
    uint32_t second = image.at("recall_second_probe");
    const Segment *code = image.segment_of(second, second + 1);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->flags, "R E");
    // Address plus size is the first byte past the routine. Padding or another routine behind it
    // would move the segment's end and make the two sides differ.
    EXPECT_EQ(second + image.symbols["recall_second_probe"].size, code->address + code->file_size);
    EXPECT_NE(page_of(image.at("main")), page_of(second)) << "the probes lie pages apart";
}

TEST(ImageRecallLayout, EachChainRoutineCallsTheOneBeforeIt) {
    Image image("imagerecall");
    std::istringstream dump(tool_output("objdump -d --no-show-raw-insn " + image.path));
    // Call targets by enclosing routine, in listing order. A heading switches `current`, and the
    // calls up to the next heading are filed under it. Calls through a register or pointer do not
    // match the pattern and are not recorded.
    std::map<std::string, std::vector<std::string>> calls;
    const std::regex heading("[0-9a-f]+ <(\\S+)>:");
    const std::regex call(".*\\scall\\s+[0-9a-f]+ <(\\S+)>.*");
    std::string current;
    for (std::string line; std::getline(dump, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) current = m[1];
        else if (std::regex_match(line, m, call)) calls[current].push_back(m[1]);
    }
    // The chain ends here: entering at recall_chain_45 leads through 44 more routines before
    // report_finish. Comparing the whole vector also rejects an additional direct call.
    EXPECT_EQ(calls["recall_chain_1"], std::vector<std::string>{"report_finish"});
    for (int n = 2; n <= 45; n++) {
        std::string name = "recall_chain_" + std::to_string(n);
        // The outermost routine also carries the alias recall_chain_outer.
        if (n == 45 && calls[name].empty()) name = "recall_chain_outer";
        EXPECT_EQ(calls[name], std::vector<std::string>{"recall_chain_" + std::to_string(n - 1)}) << name;
    }
}

}  // namespace
}  // namespace d7e::test::suite_memory
