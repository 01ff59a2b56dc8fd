// The record file of a run (--record, --replay): a header that says what
// ran (the machine's build, the command line, how the clock and the front
// end were chosen, the store and the digests of its files), then one
// record per answer the run took from outside (kernel/outside.h), then an
// end mark with the length and a digest of everything before it. The
// layout, byte by byte, is in docs/record-format.md. A file that is cut
// short, damaged or of another version is refused whole, with the reason,
// before anything runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "replay/digest.h"

namespace d7e {

// A record file larger than this is refused unread.
inline constexpr uint64_t kMaxRecordFileBytes = uint64_t(1) << 30;
inline constexpr char kRecordMagic[8] = {'d', '7', 'e', '-', 'r', 'e', 'c', '\n'};
inline constexpr char kRecordEndMagic[8] = {'d', '7', 'e', '-', 'e', 'n', 'd', '\n'};
inline constexpr uint32_t kRecordVersion = 1;

struct RecordHeader {
    std::string build;                    // machine_build_id() of the recording machine
    std::vector<std::string> arguments;   // the command line after the program name, --record left out
    bool real_clock = false;              // the clock the run had (auto resolved)
    bool terminal = false;                // whether it ran in the full-screen front end
    std::string store;                    // the store directory
    std::vector<std::pair<std::string, std::string>> store_digests;
};

// One answer. Which fields mean something depends on the kind.
struct Record {
    enum class Kind : uint8_t {
        RealTick = 1,   // value: the real clock's tick from here on
        PollDue,        // the front end was due a look
        WallTimeUp,     // --timeout passed
        Interactive,    // value: the front end's answer, from here on
        InputEnded,     // value: the same
        Poll,           // text: keys typed; value: 1 when the poll let the run go on
        ScriptLine,     // text: the line the simulation host typed (a check)
        End,            // value: why the run stopped (see RecordEnd)
    };
    Kind kind = Kind::PollDue;
    uint64_t question = 0;       // how many questions came before this one
    uint64_t instructions = 0;   // guest instructions run when it was asked
    uint64_t tick = 0;           // the clock's tick then
    uint64_t wall_ms = 0;        // wall time since the run started, for pacing a replay
    uint64_t value = 0;
    std::string text;
};

// The End record's value: the kernel's stop kind, how the front end left
// (when a poll stopped the run) and the signal, packed.
struct RecordEnd {
    uint32_t stop_kind = 0;
    uint32_t front_end_stop = 0;
    uint32_t signal = 0;
    uint64_t pack() const { return uint64_t(stop_kind) | uint64_t(front_end_stop) << 8 | uint64_t(signal) << 16; }
    static RecordEnd unpack(uint64_t v) { return {uint32_t(v & 0xff), uint32_t(v >> 8 & 0xff), uint32_t(v >> 16 & 0xff)}; }
};

struct Recording {
    RecordHeader header;
    std::vector<Record> records;   // the last one is the End record
};

// Writes a record file as the run goes; the end mark makes it whole.
class RecordWriter {
public:
    // Throws std::runtime_error when the file cannot be created.
    RecordWriter(const std::filesystem::path &file, const RecordHeader &header);
    ~RecordWriter();
    void add(const Record &record);
    // Writes out what is buffered.
    void flush() { std::fflush(file_.get()); }
    // Writes the end mark and closes the file; false when some part of
    // the file could not be written.
    bool finish();

private:
    void put(const std::string &bytes);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file_;
    Sha256 sha_;
    uint64_t body_bytes_ = 0;
    Record last_{};
    bool failed_ = false;
};

// The recording in file, checked whole; nullopt and the reason in why
// when it is not a complete, undamaged record file of this version.
std::optional<Recording> read_recording(const std::filesystem::path &file, std::string &why);

// The kind's name, for messages.
const char *record_kind_name(Record::Kind kind);

}  // namespace d7e
