// Snapshots of the whole machine, kept in memory: each is a copy of the
// machine's process made at a scheduling point (fork), stopped until it
// is resumed. The host kernel shares every page between the machine and
// its snapshots copy-on-write, so a snapshot holds only the pages the
// machine has written since: the guest's frames and page tables, the
// tasks and threads with their registers (x87 and SSE included), the
// devices, the clock, the emulator itself. What lies outside the process
// is put back on resuming: every output file it writes (trace, host log,
// screen, record file) is cut back to where it stood, and every file it
// reads is moved back to where it was read up to.
//
// A snapshot waits, blocked on its end of a socket pair the machine keeps
// the other end of, for the word to go on. Going back, the machine sends
// it the snapshots older than it (which stay history), a message (what the
// debugger knew, where to stop) and a descriptor (the debugger's socket),
// then ends; the snapshot becomes the machine. The first machine process
// cannot end (whoever started it waits for it): it stays, takes in every
// orphaned snapshot and machine (a child subreaper), and exits with the
// status of whichever process is the machine when that one ends. A
// snapshot whose every machine has gone reads the end of its socket and
// exits.
//
// Snapshots come every kSpacing instructions at the most; when there are
// more than kMost, or they hold more memory than the bound, every other
// one of the older half is dropped (the oldest stays), so the recent past
// is kept densely and the distant past sparsely. A snapshot process dies
// with the machine that made it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/checkpoints.h"

namespace d7e {

class Snapshots : public Checkpoints {
public:
    // before_copy flushes what the machine buffers for its files, so that
    // a copy holds no bytes its files do not. Unless every_spacing, a
    // snapshot also waits until the run has gone on cost-factor times as
    // long as the last one took to make, which keeps their cost to a few
    // percent whatever the machine's size.
    Snapshots(uint64_t memory_bound, std::function<void()> before_copy, bool every_spacing = false);
    ~Snapshots() override;
    Snapshots(const Snapshots &) = delete;
    Snapshots &operator=(const Snapshots &) = delete;

    void at_scheduling_point(const Moment &at) override;
    void take_now(const Moment &at) override;
    std::vector<Moment> moments() const override;
    [[noreturn]] void go_back(size_t i, const std::string &message, int fd) override { hand_over(i, message, fd); }

    struct Kept {
        pid_t process;
        Moment at;
        uint64_t bytes = 0;   // memory only it holds, as last measured
        int control = -1;     // the machine's end of its socket pair
    };
    const std::vector<Kept> &kept() const { return kept_; }
    uint64_t bytes() const;
    // One line for the stop report: how many are kept and what they hold.
    std::string summary();
    // Whether this process is a snapshot that was resumed.
    bool resumed() const { return resumed_; }
    // Where, when it was.
    const Moment &resumed_at() const { return resumed_at_; }

    // Ends this machine and lets snapshot i go on in its place, handing it
    // message and (unless -1) the descriptor fd; the snapshots older than
    // it stay kept there, the newer ones go.
    [[noreturn]] void hand_over(size_t i, const std::string &message = {}, int fd = -1);
    // What a snapshot that was resumed was handed (the descriptor is -1
    // when none came); called once resumed, before the run goes on.
    void on_resume(std::function<void(const std::string &message, int fd)> handler) {
        on_resume_ = std::move(handler);
    }

    static constexpr size_t kMost = 32;
    static constexpr uint64_t kSpacing = 1u << 16;   // instructions, at the least
    static constexpr int kCostFactor = 100;
    // Under a debugger, going back waits on the run from the snapshot
    // before: they come closer, for a larger share of the run's time.
    static constexpr int kDebuggingCostFactor = 10;
    void set_cost_factor(int factor) { cost_factor_ = factor; }

private:
    // Whether this process is a copy that was resumed.
    bool take(const Moment &at);
    void measure();
    void thin();
    void drop(const Kept &k, bool wait);
    void reap();
    void wait_for_word(int control);
    [[noreturn]] void wait_as_first_machine();

    struct OpenFile {
        int fd;
        off_t offset;
        bool written;
    };
    uint64_t bound_;
    std::function<void()> before_copy_;
    std::vector<Kept> kept_;
    std::vector<pid_t> dropped_;   // killed, not reaped yet
    uint64_t next_at_ = 0;
    bool every_spacing_;
    int cost_factor_ = kCostFactor;
    std::chrono::steady_clock::time_point next_time_{};
    bool resumed_ = false;
    Moment resumed_at_;
    std::function<void(const std::string &, int)> on_resume_;
    std::vector<double> take_seconds_;   // what each copy took to make, for the summary
    // Shared by every process of the machine: the first one's id and the
    // one that is the machine now.
    struct Shared {
        pid_t first;
        pid_t machine;
    };
    Shared *shared_ = nullptr;
};

}  // namespace d7e
