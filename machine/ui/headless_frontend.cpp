// The headless front end (console text copied to standard output) and the
// screen file written when the machine stops.
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "ui/frontend.h"

namespace d7e {

namespace {

// Writes straight to the file descriptor, so the text is out even if the
// machine is killed and nothing sits in a stdio buffer.
void write_stdout(std::span<const uint8_t> bytes) {
    const uint8_t *p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;   // a closed or full pipe loses console text, nothing more
        p += n;
        left -= static_cast<size_t>(n);
    }
}

class HeadlessFrontend : public Frontend {
public:
    explicit HeadlessFrontend(Console &console) : console_(console) {
        console_.set_observer(write_stdout);
    }
    ~HeadlessFrontend() override { console_.set_observer(nullptr); }

    // No keys ever arrive here and there is nothing to wait for: the
    // machine's clock, not this front end, decides how time passes.
    bool poll(Keyboard &, int) override { return true; }
    bool interactive() const override { return false; }

private:
    Console &console_;
};

}  // namespace

std::unique_ptr<Frontend> make_headless_frontend(Console &console) {
    return std::make_unique<HeadlessFrontend>(console);
}

void write_screen_file(const Console &console, const std::filesystem::path &file) {
    std::ofstream out(file, std::ios::out | std::ios::trunc | std::ios::binary);
    out << console.text();
    out.flush();
    if (!out) throw std::runtime_error("cannot write the screen file " + file.string());
}

}  // namespace d7e
