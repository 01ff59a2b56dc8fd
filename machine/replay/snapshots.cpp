#include "replay/snapshots.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace d7e {
namespace {

// The regular files this process has open, where each stands, and
// whether it writes them.
template <typename OpenFile>
std::vector<OpenFile> open_files() {
    std::vector<OpenFile> files;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return files;
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        char *end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        struct stat st {};
        if (fstat(int(fd), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        int flags = fcntl(int(fd), F_GETFL);
        off_t offset = lseek(int(fd), 0, SEEK_CUR);
        if (flags < 0 || offset < 0) continue;
        files.push_back({int(fd), offset, (flags & O_ACCMODE) != O_RDONLY});
    }
    closedir(dir);
    return files;
}

// Memory that only this process holds (pages no other process shares).
uint64_t private_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    uint64_t total = 0, kib = 0;
    while (in >> key) {
        if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> kib) total += kib * 1024;
    }
    return total;
}

}  // namespace

Snapshots::Snapshots(uint64_t memory_bound, std::function<void()> before_copy, bool every_spacing)
    : bound_(memory_bound), before_copy_(std::move(before_copy)), every_spacing_(every_spacing) {}

Snapshots::~Snapshots() {
    for (const Kept &k : kept_) drop(k);
}

void Snapshots::drop(const Kept &k) {
    kill(k.process, SIGKILL);
    waitpid(k.process, nullptr, 0);
}

uint64_t Snapshots::bytes() const {
    uint64_t total = 0;
    for (const Kept &k : kept_) total += k.bytes;
    return total;
}

std::string Snapshots::summary() {
    measure();
    auto mib = [](uint64_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20) + " MiB"; };
    return "machine: snapshots: " + std::to_string(kept_.size()) + " kept, holding " + mib(bytes()) +
           " (at most " + mib(bound_) + ")";
}

void Snapshots::at_scheduling_point(const Moment &at) {
    if (at.instructions < next_at_) return;
    auto now = std::chrono::steady_clock::now();
    if (!every_spacing_ && now < next_time_) return;
    next_at_ = at.instructions + kSpacing;
    take(at);
    next_time_ = std::chrono::steady_clock::now() + kCostFactor * (std::chrono::steady_clock::now() - now);
}

void Snapshots::take(const Moment &at) {
    if (before_copy_) before_copy_();
    std::vector<OpenFile> files = open_files<OpenFile>();
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) return;   // no snapshot this time; the run goes on
    if (child > 0) {
        // Resumed only once it has stopped, or the word to go on could
        // come before it stops, and it would stay stopped for ever.
        int status = 0;
        while (waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (!WIFSTOPPED(status)) return;
        kept_.push_back({child, at, 0});
        measure();
        if (kept_.size() > kMost || bytes() > bound_) thin();
        return;
    }
    // The snapshot: out of the terminal's process group (its keys and job
    // control are the machine's), gone with the machine, stopped until
    // resumed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    setpgid(0, 0);
    raise(SIGSTOP);
    // Resumed: this is the machine now, and its files stand where they
    // stood when the copy was made.
    for (const OpenFile &f : files) {
        if (f.written && ftruncate(f.fd, f.offset) != 0) continue;
        lseek(f.fd, f.offset, SEEK_SET);
    }
    if (isatty(STDIN_FILENO)) {
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        signal(SIGTTOU, SIG_DFL);
    }
    // The snapshots kept so far belong to the machine that made them.
    kept_.clear();
    resumed_ = true;
    resumed_at_ = at;
    next_at_ = at.instructions + kSpacing;
}

void Snapshots::measure() {
    for (Kept &k : kept_) k.bytes = private_bytes(k.process);
}

// Every other one of the older half goes, the oldest staying, until they
// fit; new ones keep coming at the same spacing, so the older a stretch
// of the run, the further apart its snapshots.
void Snapshots::thin() {
    while (kept_.size() > 1 && (kept_.size() > kMost || bytes() > bound_)) {
        std::vector<Kept> keep;
        size_t older = kept_.size() / 2;
        for (size_t i = 0; i < kept_.size(); ++i) {
            if (i < older && i % 2 == 1) drop(kept_[i]);
            else keep.push_back(kept_[i]);
        }
        if (keep.size() == kept_.size()) {   // too few to thin: the oldest goes
            drop(keep.front());
            keep.erase(keep.begin());
        }
        kept_ = std::move(keep);
    }
}

void Snapshots::hand_over(size_t i) {
    pid_t next = kept_[i].process;
    for (size_t j = 0; j < kept_.size(); ++j)
        if (j != i) drop(kept_[j]);
    kill(next, SIGCONT);
    int status = 0;
    while (waitpid(next, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace d7e
