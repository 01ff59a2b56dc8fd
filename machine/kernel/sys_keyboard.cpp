// The keyboard: getchar and readline, and serving their readers. Readers
// queue in arrival order and the first one gets the keys; readline echoes
// what it takes and handles backspace itself.
#include <algorithm>
#include <span>
#include <string>

#include "devices/console.h"
#include "devices/keyboard.h"
#include "kernel/syscalls.h"

namespace d7e {
namespace {

// Both calls block their thread, queue it as a reader and then run serve_keyboard, which hands
// waiting keys to the front reader. The result reaches the thread through wake, possibly before
// the call itself has returned. A partly typed line stays in the thread between runs.
constexpr size_t kMaxLine = 4096;   // longest line readline keeps

void echo(Console &console, uint8_t ch) { console.write(std::span<const uint8_t>(&ch, 1)); }

}  // namespace

SysResult sys_getchar(Kernel &k, Thread &t, const SysArgs &) {
    if (k.settings().no_getchar) return SysResult::ret(-1);
    // Blocking must come first: serve_keyboard discards queued readers that are not blocked on a
    // key or line.
    k.block(t, WaitReason::Key);
    k.add_key_reader(t);
    k.serve_keyboard();
    return SysResult::block();
}

SysResult sys_readline(Kernel &k, Thread &t, const SysArgs &a) {
    int32_t len = a.i(0);
    uint32_t buf = a.p(1);
    if (len < 0 || !t.task->space->accessible(buf, uint32_t(len), kWrite))
        return SysResult::ret(-1);
    if (len == 0) return SysResult::ret(0);
    t.line_buf = buf;
    t.line_len = len;
    t.line.clear();
    k.block(t, WaitReason::Line);
    k.add_key_reader(t);
    k.serve_keyboard();
    return SysResult::block();
}

void Kernel::serve_keyboard() {
    while (!key_readers_.empty() && keyboard_.has_key()) {
        Thread *r = thread(key_readers_.front());
        // A stale entry is dropped before a key is taken, so no key is lost on it.
        if (!r || r->state != ThreadState::Blocked ||
            (r->wait != WaitReason::Key && r->wait != WaitReason::Line)) {
            key_readers_.pop_front();
            continue;
        }
        uint8_t key = keyboard_.take();
        if (r->wait == WaitReason::Key) {
            key_readers_.pop_front();
            wake(*r, key);
            continue;
        }
        if (key == '\r') key = '\n';
        if (key == '\b' || key == 0x7f) {
            if (!r->line.empty()) {
                r->line.pop_back();
                echo(console_, '\b');
            }
            continue;
        }
        // With a length of 3, typing abcd and Enter stores abc and returns 3: the d is neither
        // kept nor echoed, and the newline is echoed but not stored.
        size_t room = std::min(size_t(r->line_len), kMaxLine);
        if (key == '\n') {
            if (r->line.size() < room) r->line.push_back('\n');
            echo(console_, '\n');
            key_readers_.pop_front();
            std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(r->line.data()),
                                           r->line.size());
            bool stored = r->task->space->write(r->line_buf, bytes);
            // The buffer was checked when the call began but is written only now, so a failed
            // write still has to be reported, as -1.
            wake(*r, stored ? int32_t(r->line.size()) : -1);
            continue;
        }
        if (r->line.size() < room) {
            r->line.push_back(char(key));
            echo(console_, key);
        }
    }
}

}  // namespace d7e
