// Console and keyboard: print, colours, cursor, getchar and readline.
// Keyboard readers queue in arrival order and the first one gets the keys;
// readline echoes what it takes and handles backspace itself.
#include <algorithm>
#include <vector>

#include "kernel/syscalls.h"

namespace d7e {
namespace {

constexpr size_t kMaxLine = 4096;   // longest line readline keeps
constexpr size_t kPrintChunk = 4096;

void echo(Console &console, uint8_t ch) { console.write(std::span<const uint8_t>(&ch, 1)); }

}  // namespace

SysResult sys_print(Kernel &k, Thread &t, const SysArgs &a) {
    int32_t len = a.i(0);
    uint32_t buf = a.p(1);
    AddressSpace &space = *t.task->space;
    if (len < 0) return SysResult::ret(-1);
    if (!space.accessible(buf, uint32_t(len), kRead)) return SysResult::ret(-1);
    std::vector<uint8_t> chunk;
    for (uint32_t done = 0; done < uint32_t(len);) {
        size_t n = std::min<size_t>(kPrintChunk, uint32_t(len) - done);
        chunk.resize(n);
        space.read(buf + done, chunk);
        if (!k.faults().on(Fault::PrintLosesText)) k.console().write(chunk);
        done += uint32_t(n);
    }
    return SysResult::ret(k.faults().on(Fault::PrintFails) ? -1 : 0);
}

SysResult sys_set_text_color(Kernel &k, Thread &, const SysArgs &a) {
    return SysResult::ret(k.console().set_color(a.i(0)) ? 0 : -1);
}

SysResult sys_set_cursor(Kernel &k, Thread &, const SysArgs &a) {
    return SysResult::ret(k.console().set_cursor(a.i(0), a.i(1)) ? 0 : -1);
}

SysResult sys_get_cursor(Kernel &k, Thread &t, const SysArgs &a) {
    AddressSpace &space = *t.task->space;
    if (!space.accessible(a.p(0), 4, kWrite) || !space.accessible(a.p(1), 4, kWrite))
        return SysResult::ret(-1);
    space.write_word(a.p(0), uint32_t(k.console().row()));
    space.write_word(a.p(1), uint32_t(k.console().col()));
    return SysResult::ret(0);
}

SysResult sys_getchar(Kernel &k, Thread &t, const SysArgs &) {
    if (k.settings().no_getchar) return SysResult::ret(-1);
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
        size_t room = std::min(size_t(r->line_len), kMaxLine);
        if (key == '\n') {
            if (r->line.size() < room) r->line.push_back('\n');
            echo(console_, '\n');
            key_readers_.pop_front();
            std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(r->line.data()),
                                           r->line.size());
            bool stored = r->task->space->write(r->line_buf, bytes);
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
