#include "replay/snapshots.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The word a snapshot waits for: who sends it, the snapshots that stay
// kept, and the message.
struct Word {
    uint32_t magic;
    pid_t sender;
    uint32_t kept;
    uint32_t message;
};
constexpr uint32_t kWordMagic = 0x64376777;

bool send_all(int fd, const void *data, size_t n, int pass = -1) {
    const char *at = static_cast<const char *>(data);
    while (n > 0) {
        iovec io{const_cast<char *>(at), n};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))];
        if (pass >= 0) {
            msg.msg_control = room;
            msg.msg_controllen = sizeof room;
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &pass, sizeof(int));
        }
        ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        pass = -1;
        at += sent;
        n -= size_t(sent);
    }
    return true;
}

// Reads n bytes; a descriptor that comes with them goes to passed.
bool receive_all(int fd, void *data, size_t n, int *passed = nullptr) {
    char *at = static_cast<char *>(data);
    while (n > 0) {
        iovec io{at, n};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))];
        msg.msg_control = room;
        msg.msg_controllen = sizeof room;
        ssize_t got = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            int fd_in = -1;
            std::memcpy(&fd_in, CMSG_DATA(c), sizeof(int));
            if (passed && *passed < 0) *passed = fd_in;
            else ::close(fd_in);
        }
        at += got;
        n -= size_t(got);
    }
    return true;
}

}  // namespace

Snapshots::Snapshots(uint64_t memory_bound, std::function<void()> before_copy, bool every_spacing)
    : bound_(memory_bound), before_copy_(std::move(before_copy)), every_spacing_(every_spacing) {
    void *page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) {
        shared_ = static_cast<Shared *>(page);
        shared_->first = shared_->machine = getpid();
    }
    // Processes orphaned when a machine hands over come to this one.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

Snapshots::~Snapshots() {
    for (const Kept &k : kept_) drop(k, true);
    for (pid_t pid : dropped_) waitpid(pid, nullptr, 0);
}

// Killed; reaped at once only when asked (a process that held much
// memory takes a while to go), else at a later scheduling point, or by
// the first machine, which takes in every orphan.
void Snapshots::drop(const Kept &k, bool wait) {
    kill(k.process, SIGKILL);
    if (k.control >= 0) ::close(k.control);
    if (wait) waitpid(k.process, nullptr, 0);
    else dropped_.push_back(k.process);
}

void Snapshots::reap() {
    std::erase_if(dropped_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

void Snapshots::take_now(const Moment &at) {
    if (!kept_.empty() && kept_.back().at.instructions >= at.instructions) return;
    take(at);
}

std::vector<Moment> Snapshots::moments() const {
    std::vector<Moment> at;
    for (const Kept &k : kept_) at.push_back(k.at);
    return at;
}

uint64_t Snapshots::bytes() const {
    uint64_t total = 0;
    for (const Kept &k : kept_) total += k.bytes;
    return total;
}

std::string Snapshots::summary() {
    measure();
    auto mib = [](uint64_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20) + " MiB"; };
    std::string line = "machine: snapshots: " + std::to_string(kept_.size()) + " kept, holding " + mib(bytes()) +
                       " (at most " + mib(bound_) + ")";
    if (!take_seconds_.empty()) {
        std::vector<double> took = take_seconds_;
        std::nth_element(took.begin(), took.begin() + long(took.size() / 2), took.end());
        char text[64];
        std::snprintf(text, sizeof text, ", each made in %.0f us", took[took.size() / 2] * 1e6);
        line += text;
    }
    return line;
}

void Snapshots::at_scheduling_point(const Moment &at) {
    reap();
    if (at.instructions < next_at_) return;
    auto now = std::chrono::steady_clock::now();
    if (!every_spacing_ && now < next_time_) return;
    next_at_ = at.instructions + kSpacing;
    if (take(at)) return;   // a copy gone on: its timing starts afresh
    auto took = std::chrono::steady_clock::now() - now;
    if (take_seconds_.size() < 4096) take_seconds_.push_back(std::chrono::duration<double>(took).count());
    next_time_ = std::chrono::steady_clock::now() + cost_factor_ * took;
}

bool Snapshots::take(const Moment &at) {
    bool resumed = false;
    // A copy that is resumed takes a copy of itself again (the moment it
    // was stays history), and that one may be resumed in turn: a loop, so
    // that going back often never deepens the stack.
    while (shared_) {
        if (before_copy_) before_copy_();
        std::vector<OpenFile> files = open_files<OpenFile>();
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) break;
        pid_t child = fork();
        if (child < 0) {   // no snapshot this time; the run goes on
            ::close(pair[0]);
            ::close(pair[1]);
            break;
        }
        if (child > 0) {
            ::close(pair[1]);
            kept_.push_back({child, at, 0, pair[0]});
            measure();
            if (kept_.size() > kMost || bytes() > bound_) thin();
            break;
        }
        // The snapshot: out of the terminal's process group (its keys and
        // job control are the machine's), waiting for the word to go on.
        ::close(pair[0]);
        setpgid(0, 0);
        wait_for_word(pair[1]);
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
        resumed = resumed_ = true;
        resumed_at_ = at;
        take_seconds_.clear();
        next_at_ = at.instructions + kSpacing;
        next_time_ = {};
    }
    return resumed;
}

// Blocks until the word comes; exits when every machine has gone.
void Snapshots::wait_for_word(int control) {
    Word word{};
    int passed = -1;
    if (!receive_all(control, &word, sizeof word, &passed) || word.magic != kWordMagic) _exit(0);
    std::vector<pid_t> keep(word.kept);
    std::string message(word.message, '\0');
    if ((word.kept && !receive_all(control, keep.data(), keep.size() * sizeof(pid_t), &passed)) ||
        (word.message && !receive_all(control, message.data(), message.size(), &passed)))
        _exit(0);
    ::close(control);
    // The snapshots kept still are among those this copy knew of; the
    // others are gone.
    std::vector<Kept> still;
    for (const Kept &k : kept_) {
        if (std::find(keep.begin(), keep.end(), k.process) != keep.end()) still.push_back(k);
        else if (k.control >= 0) ::close(k.control);
    }
    kept_ = std::move(still);
    // The machine that sent the word ends now; once it has, this process
    // belongs to the first machine and dies with it (a snapshot taken by
    // the first machine is its child already).
    for (int i = 0; i < 50000 && getppid() != shared_->first; ++i) usleep(100);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != shared_->first) _exit(0);
    if (on_resume_) on_resume_(message, passed);
    else if (passed >= 0) ::close(passed);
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
            if (i < older && i % 2 == 1) drop(kept_[i], false);
            else keep.push_back(kept_[i]);
        }
        if (keep.size() == kept_.size()) {   // too few to thin: the oldest goes
            drop(keep.front(), false);
            keep.erase(keep.begin());
        }
        kept_ = std::move(keep);
    }
}

void Snapshots::hand_over(size_t i, const std::string &message, int fd) {
    Kept next = kept_[i];
    std::vector<pid_t> keep;
    for (size_t j = 0; j < i; ++j) keep.push_back(kept_[j].process);
    for (size_t j = i + 1; j < kept_.size(); ++j) drop(kept_[j], false);
    shared_->machine = next.process;
    Word word{kWordMagic, getpid(), uint32_t(keep.size()), uint32_t(message.size())};
    bool sent = send_all(next.control, &word, sizeof word, fd) &&
                send_all(next.control, keep.data(), keep.size() * sizeof(pid_t)) &&
                send_all(next.control, message.data(), message.size());
    if (!sent) {
        std::fprintf(stderr, "machine: cannot resume a snapshot: %s\n", std::strerror(errno));
        _exit(1);
    }
    if (getpid() == shared_->first) wait_as_first_machine();
    _exit(0);
}

// The first machine, no longer the machine: it closes what it held, reaps
// whatever ends, and when the machine ends, ends as it did, taking the
// snapshots left with it.
namespace {
pid_t *machine_now = nullptr;
void pass_on(int signal) {
    if (machine_now) kill(*machine_now, signal);
}
}  // namespace

void Snapshots::wait_as_first_machine() {
    // A stop asked of this process (whoever started the machine knows its
    // id only) goes to the machine.
    machine_now = &shared_->machine;
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) ::signal(stop, pass_on);
    for (const Kept &k : kept_) ::close(k.control);
    kept_.clear();
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    int status = 0;
    while (true) {
        pid_t ended = waitpid(-1, &status, 0);
        if (ended < 0 && errno == EINTR) continue;
        if (ended < 0) _exit(1);
        if (ended == shared_->machine) break;
    }
    // What is left of the machine's family goes with it.
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    pid_t left = 0;
    while (children >> left) kill(left, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace d7e
