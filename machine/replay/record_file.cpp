// Writing and reading record files: little-endian words, LEB128 numbers,
// strings as a length and their bytes; see docs/record-format.md.
#include "replay/record_file.h"

#include "store/regular_file.h"


#include <cstring>
#include <memory>
#include <stdexcept>

namespace d7e {
namespace {

// Seven bits a byte, lowest first, with the top bit set on all but the last byte. 300 becomes 0xAC
// 0x02: its low seven bits are 0x2C, and 2 is left over. Zero still takes one byte.
void put_varint(std::string &out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(char(uint8_t(v) | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

void put_string(std::string &out, const std::string &s) {
    put_varint(out, s.size());
    out += s;
}

void put_le(std::string &out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}

// The inverse of put_le; the caller makes sure that so many bytes are there.
uint64_t get_le(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// This and has_text decide the layout of a record for RecordWriter::add and read_recording alike.
// Changing the answer for a kind changes the file format, so older files would be misread unless
// kRecordVersion changes too.
bool has_value(Record::Kind kind) {
    using K = Record::Kind;
    return kind == K::RealTick || kind == K::Interactive || kind == K::InputEnded || kind == K::Poll ||
           kind == K::End;
}

bool has_text(Record::Kind kind) { return kind == Record::Kind::Poll || kind == Record::Kind::ScriptLine; }

// Reads the body; every read says why it failed.
class BodyReader {
public:
    // Borrows the bytes: the buffer must outlive the reader.
    BodyReader(const uint8_t *at, size_t size) : at_(at), end_(at + size) {}
    bool done() const { return at_ == end_; }
    bool varint(uint64_t &v, const char *what) {
        v = 0;
        // Shifts run from 0 to 63, so ten bytes at most are taken, enough for 64 bits. A tenth
        // byte that still asks for another is an error.
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == end_) return fail(what);
            uint8_t b = *at_++;
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return fail(what);
    }
    bool byte(uint8_t &b, const char *what) {
        if (at_ == end_) return fail(what);
        b = *at_++;
        return true;
    }
    bool string(std::string &s, const char *what) {
        uint64_t n = 0;
        // The length is held against the bytes left before anything is copied, so a wrong length
        // can neither read past the end nor ask for a huge string.
        if (!varint(n, what) || n > uint64_t(end_ - at_)) return fail(what);
        s.assign(reinterpret_cast<const char *>(at_), size_t(n));
        at_ += n;
        return true;
    }
    bool flag(bool &f, const char *what) {
        uint8_t b = 0;
        // Only 0 and 1 are accepted, the two values the writer puts for a bool.
        if (!byte(b, what) || b > 1) return fail(what);
        f = b == 1;
        return true;
    }
    const std::string &error() const { return error_; }

private:
    bool fail(const char *what) {
        // The first failure is kept: string() fails again after varint() has, and the earlier
        // message stands.
        if (error_.empty()) error_ = std::string("its ") + what + " cannot be read";
        return false;
    }
    const uint8_t *at_;
    const uint8_t *end_;
    std::string error_;
};

// Reads the fields in the order the RecordWriter constructor puts them; the two must change
// together.
bool read_header(BodyReader &in, RecordHeader &h) {
    uint64_t count = 0;
    if (!in.string(h.build, "machine build") || !in.varint(count, "command line")) return false;
    // Nothing is reserved for count up front, so a count larger than the file can hold fails at
    // the first missing string.
    for (uint64_t i = 0; i < count; ++i) {
        std::string arg;
        if (!in.string(arg, "command line")) return false;
        h.arguments.push_back(std::move(arg));
    }
    if (!in.flag(h.real_clock, "clock") || !in.flag(h.terminal, "front end") ||
        !in.string(h.store, "store directory") || !in.varint(count, "store digests"))
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        std::pair<std::string, std::string> d;
        if (!in.string(d.first, "store digests") || !in.string(d.second, "store digests")) return false;
        h.store_digests.push_back(std::move(d));
    }
    return true;
}

}  // namespace

const char *record_kind_name(Record::Kind kind) {
    switch (kind) {
    case Record::Kind::RealTick: return "a real-clock tick";
    case Record::Kind::PollDue: return "a look at the front end";
    case Record::Kind::WallTimeUp: return "the end of --timeout";
    case Record::Kind::Interactive: return "whether keys can come";
    case Record::Kind::InputEnded: return "whether the input ended";
    case Record::Kind::Poll: return "keys from the front end";
    case Record::Kind::ScriptLine: return "a --type line";
    case Record::Kind::End: return "the end of the run";
    }
    return "an unknown record";
}

// Writes the start (magic and version) and then the header. Only a failed open throws; a failed
// write is remembered in failed_ and comes out of finish().
RecordWriter::RecordWriter(const std::filesystem::path &file, const RecordHeader &h)
    : file_(std::fopen(file.c_str(), "wb"), &std::fclose) {
    if (!file_) throw std::runtime_error("cannot write the record file " + file.string() + ": " + std::strerror(errno));
    std::string start(kRecordMagic, sizeof kRecordMagic);
    put_le(start, kRecordVersion, 4);
    // The start is hashed but does not go through put(), because body_bytes_ counts only what
    // follows it: the header and the records.
    sha_.add({reinterpret_cast<const uint8_t *>(start.data()), start.size()});
    if (std::fwrite(start.data(), 1, start.size(), file_.get()) != start.size()) failed_ = true;
    std::string body;
    put_string(body, h.build);
    put_varint(body, h.arguments.size());
    for (const auto &a : h.arguments) put_string(body, a);
    body.push_back(char(h.real_clock));
    body.push_back(char(h.terminal));
    put_string(body, h.store);
    put_varint(body, h.store_digests.size());
    for (const auto &[name, digest] : h.store_digests) {
        put_string(body, name);
        put_string(body, digest);
    }
    put(body);
}

// Without finish() the file is closed with no end mark, and read_recording then refuses it as
// truncated.
RecordWriter::~RecordWriter() = default;

// Hash, length and file have to advance together, since finish() writes the first two as the check
// on the third. The header and every record pass through here.
void RecordWriter::put(const std::string &bytes) {
    sha_.add({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()});
    body_bytes_ += bytes.size();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) failed_ = true;
}

// Records are written as differences from the one before: every field but
// the value only grows.
void RecordWriter::add(const Record &r) {
    std::string bytes;
    bytes.push_back(char(r.kind));
    // last_ starts at zero, so the first record holds its full numbers. Ticks of 100 and then 105
    // are written as 100 and 5, which keeps most numbers short.
    put_varint(bytes, r.question - last_.question);
    put_varint(bytes, r.instructions - last_.instructions);
    put_varint(bytes, r.tick - last_.tick);
    put_varint(bytes, r.wall_ms - last_.wall_ms);
    if (has_value(r.kind)) put_varint(bytes, r.value);
    if (has_text(r.kind)) put_string(bytes, r.text);
    last_ = r;
    put(bytes);
}

// Appends the end magic, the body length in 8 bytes and the 32-byte digest. These are not hashed
// themselves. A second call writes nothing and returns the same result.
bool RecordWriter::finish() {
    if (!file_) return !failed_;
    std::string end(kRecordEndMagic, sizeof kRecordEndMagic);
    put_le(end, body_bytes_, 8);
    std::vector<uint8_t> digest = sha_.digest();
    end.append(reinterpret_cast<const char *>(digest.data()), digest.size());
    if (std::fwrite(end.data(), 1, end.size(), file_.get()) != end.size()) failed_ = true;
    // release() gives up ownership first, so the deleter does not close the file again. The result
    // of fclose counts, because buffered bytes may fail to reach the file only now.
    if (std::fclose(file_.release()) != 0) failed_ = true;
    return !failed_;
}

namespace {

// The whole file, or nullopt and why not. Only a regular file of a sane
// size is read: a directory, a pipe or a device (one that never ends, or
// blocks until someone writes) is refused before it is read.
std::optional<std::vector<uint8_t>> file_bytes(const std::filesystem::path &file, std::string &why) {
    RegularFile opened(file);
    switch (opened.refusal()) {
    case RegularFile::Refusal::None: break;
    case RegularFile::Refusal::CannotOpen:
        why = std::string("cannot read it: ") + std::strerror(opened.error());
        return std::nullopt;
    case RegularFile::Refusal::Directory: why = "it is a directory"; return std::nullopt;
    case RegularFile::Refusal::NotRegular: why = "it is not a regular file"; return std::nullopt;
    }
    int64_t size = opened.status().st_size;
    // Comes before the buffer is allocated, so a huge file costs no memory. The limit is 2^30
    // bytes, and a file of exactly that size is still read.
    if (uint64_t(size) > kMaxRecordFileBytes) {
        why = "it is too large for a record file (" + std::to_string(size) + " bytes; at most " +
              std::to_string(kMaxRecordFileBytes) + ")";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size_t(size), 0);
    int64_t got = opened.read_at(0, bytes);
    if (got < 0) {
        why = std::string("cannot read it: ") + std::strerror(errno);
        return std::nullopt;
    }
    bytes.resize(size_t(got));   // it shrank while being read: what is there is checked below
    return bytes;
}

}  // namespace

// Checks from the outside in: magic, version, end mark, length, checksum, and only then the
// contents. Each step relies on the ones before it, and the first that fails sets why. Nothing of
// a partly read recording is returned.
std::optional<Recording> read_recording(const std::filesystem::path &file, std::string &why) {
    std::optional<std::vector<uint8_t>> read = file_bytes(file, why);
    if (!read) return std::nullopt;
    std::vector<uint8_t> &bytes = *read;
    // The start is 8 + 4 = 12 bytes and the end 8 + 8 + 32 = 48, so a file of 100 bytes must state
    // a body of 40.
    constexpr size_t kStart = sizeof kRecordMagic + 4;
    constexpr size_t kEnd = sizeof kRecordEndMagic + 8 + 32;
    // Tested before the length of the start, so that a short file of another sort is called
    // foreign and not truncated.
    if (bytes.size() < sizeof kRecordMagic || std::memcmp(bytes.data(), kRecordMagic, sizeof kRecordMagic) != 0) {
        why = "it is not a d7e record file (it does not start with \"d7e-rec\")";
        return std::nullopt;
    }
    if (bytes.size() < kStart) {
        why = "it is truncated: it ends inside its header";
        return std::nullopt;
    }
    uint32_t version = uint32_t(get_le(bytes.data() + sizeof kRecordMagic, 4));
    if (version != kRecordVersion) {
        why = "it is of version " + std::to_string(version) + "; this machine reads version " +
              std::to_string(kRecordVersion);
        return std::nullopt;
    }
    const uint8_t *end = bytes.data() + bytes.size() - kEnd;
    if (bytes.size() < kStart + kEnd || std::memcmp(end, kRecordEndMagic, sizeof kRecordEndMagic) != 0) {
        why = "it is truncated: it has no end mark (the recording did not finish, or the file was cut short)";
        return std::nullopt;
    }
    uint64_t body_bytes = get_le(end + sizeof kRecordEndMagic, 8);
    if (body_bytes != bytes.size() - kStart - kEnd) {
        why = "it is damaged: its end mark says " + std::to_string(body_bytes) + " bytes of records, it holds " +
              std::to_string(bytes.size() - kStart - kEnd);
        return std::nullopt;
    }
    Sha256 sha;
    // Covers what the writer hashed: the start and the body, without the end mark.
    sha.add({bytes.data(), kStart + body_bytes});
    if (sha.digest() != std::vector<uint8_t>(end + sizeof kRecordEndMagic + 8, end + kEnd)) {
        why = "it is damaged: its checksum does not match its contents";
        return std::nullopt;
    }
    Recording rec;
    BodyReader body(bytes.data() + kStart, body_bytes);
    if (!read_header(body, rec.header)) {
        why = "it is damaged: " + body.error();
        return std::nullopt;
    }
    // All zeros, as the writer's last_ is at first, so the first differences add up to the full
    // numbers.
    Record last{};
    while (!body.done()) {
        Record r;
        uint8_t kind = 0;
        uint64_t d[4];
        // The kind is checked as a plain byte before the cast. Kinds run from 1 to End, so a new
        // kind has to go before End or this bound must change.
        if (!body.byte(kind, "record kind") || kind < 1 || kind > uint8_t(Record::Kind::End)) {
            why = "it is damaged: record " + std::to_string(rec.records.size() + 1) + " is of no known kind";
            return std::nullopt;
        }
        r.kind = Record::Kind(kind);
        bool ok = body.varint(d[0], "records") && body.varint(d[1], "records") && body.varint(d[2], "records") &&
                  body.varint(d[3], "records");
        if (ok && has_value(r.kind)) ok = body.varint(r.value, "records");
        if (ok && has_text(r.kind)) ok = body.string(r.text, "records");
        if (!ok) {
            why = "it is damaged: " + body.error();
            return std::nullopt;
        }
        // Undoes the differences of RecordWriter::add: 100 and then 5 give ticks 100 and 105.
        r.question = last.question + d[0];
        r.instructions = last.instructions + d[1];
        r.tick = last.tick + d[2];
        r.wall_ms = last.wall_ms + d[3];
        // Copied before r is moved into the list, since the next record and the End check below
        // still need it.
        last = r;
        rec.records.push_back(std::move(r));
        if (last.kind == Record::Kind::End && !body.done()) {
            why = "it is damaged: records follow the end of the run";
            return std::nullopt;
        }
    }
    // Also catches a body that holds a header and no records. Callers may rely on the last record
    // being the End record.
    if (rec.records.empty() || rec.records.back().kind != Record::Kind::End) {
        why = "it is damaged: it does not say how the run ended";
        return std::nullopt;
    }
    return rec;
}

}  // namespace d7e
