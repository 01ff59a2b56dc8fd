// SHA-256 through nettle.
#include "replay/digest.h"

#include <elf.h>
#include <link.h>
#include <nettle/sha2.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "store/program_store.h"
#include "text/hex.h"

namespace d7e {

// Defined here so that the nettle type stays out of the header.
struct Sha256::State {
    sha256_ctx ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->ctx); }
// Has to stand after State is complete, because the unique_ptr deletes it here.
Sha256::~Sha256() = default;

void Sha256::add(std::span<const uint8_t> bytes) { sha256_update(&state_->ctx, bytes.size(), bytes.data()); }

// Since only the copy is finalised, the caller may take a digest and then go on adding bytes.
std::vector<uint8_t> Sha256::digest() const {
    sha256_ctx copy = state_->ctx;   // digesting resets the context
    std::vector<uint8_t> out(SHA256_DIGEST_SIZE);
    sha256_digest(&copy, out.size(), out.data());
    return out;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
    Sha256 sha;
    sha.add(bytes);
    return hex_bytes(sha.digest());
}

// Reads in 64 KiB pieces, so memory use does not grow with the file. An empty file gives the
// digest of no bytes, not nullopt.
std::optional<std::string> file_sha256_hex(const std::filesystem::path &file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) return std::nullopt;
    Sha256 sha;
    uint8_t buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) sha.add({buf, n});
    // fread returns 0 both at the end and on an error; without this test a partly read file would
    // get a digest.
    if (std::ferror(f.get())) return std::nullopt;
    return hex_bytes(sha.digest());
}

namespace {

// The linker's build id of one loaded object, in hex; empty without one.
std::string gnu_build_id(const dl_phdr_info &object) {
    for (int i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = object.dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        // Segment addresses are relative to where the object was loaded, so the load address is
        // added.
        auto *at = reinterpret_cast<const uint8_t *>(object.dlpi_addr + ph.p_vaddr);
        const uint8_t *end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
            const uint8_t *name = at + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to 4 bytes: a length of 5 takes up 8, a length
            // of 4 stays 4.
            const uint8_t *desc = name + ((note->n_namesz + 3) & ~3u);
            // A note that runs past its segment ends the walk of this segment only; later note
            // segments are still tried.
            if (desc + note->n_descsz > end) break;
            // The length 4 counts the terminating zero of "GNU".
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
                return hex_bytes({desc, desc + note->n_descsz});
            at = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return "";
}

}  // namespace

// What decides how guest code runs: the machine itself and the emulator
// and disassembler libraries it loaded, each by the build id its linker
// gave it (read from memory, so it costs nothing); the digest of the
// executable's file where it has none.
std::string machine_build_id() {
    std::string ids;
    dl_iterate_phdr(
        [](dl_phdr_info *object, size_t, void *out) {
            // The main program is the object listed with an empty name.
            std::string name = object->dlpi_name ? object->dlpi_name : "";
            bool main_program = name.empty();
            if (main_program || name.find("unicorn") != std::string::npos ||
                name.find("capstone") != std::string::npos) {
                std::string id = gnu_build_id(*object);
                if (main_program && id.empty()) id = file_sha256_hex("/proc/self/exe").value_or("unknown");
                // Only the file name goes in, so the same library loaded from another directory
                // gives the same build. Without a slash rfind gives npos, and npos + 1 is 0, which
                // keeps the whole name.
                std::string base = name.substr(name.rfind('/') + 1);
                *static_cast<std::string *>(out) += base + "=" + id + "\n";
            }
            // Zero makes dl_iterate_phdr go on to the next object.
            return 0;
        },
        &ids);
    return sha256_hex({reinterpret_cast<const uint8_t *>(ids.data()), ids.size()});
}

std::vector<std::pair<std::string, std::string>> store_digests(const ProgramStore &store) {
    std::vector<std::pair<std::string, std::string>> digests;
    const std::vector<uint8_t> &toc = store.table_of_contents();
    // The table is read as zero-terminated names in a row, ended by an empty name or by the end of
    // the vector. For "a", "bc" and a closing zero, at goes 0, 2, 5 and stops there.
    for (size_t at = 0; at < toc.size() && toc[at] != 0;) {
        std::string name(reinterpret_cast<const char *>(&toc[at]));
        at += name.size() + 1;
        digests.emplace_back(name, file_sha256_hex(store.path_of(name)).value_or("unreadable"));
    }
    return digests;
}

}  // namespace d7e
