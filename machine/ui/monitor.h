// The monitor behind the key that leaves (Ctrl-]) in the full-screen
// front end: a prompt on the status line with one-key commands, and a
// scrollable view over the console's rows for what they show (the tasks
// and threads, every diagnostic of the run, the host log's last lines).
// It knows no terminal library: the front end passes keys in and draws the
// rows and the status text it hands out.
#pragma once

#include <string>
#include <vector>

namespace d7e {

class Monitor {
public:
    // Keys the monitor tells apart; letters come as themselves.
    enum class Key { Letter, Escape, Up, Down, PageUp, PageDown, Home, End, Other };
    enum class Action { None, Leave, TogglePause, ShowThreads, ShowDiagnostics, ShowLog };

    bool prompting() const { return prompting_; }
    bool viewing() const { return viewing_; }
    // Ctrl-] was pressed: the prompt opens, or (open already) the machine is left.
    Action escape_key();
    // A key while the prompt or a view is open. rows: the view's height.
    Action key(Key key, int letter, int rows);

    void show(const std::string &title, std::vector<std::string> lines);
    // The view as rows of width columns: its title, then its lines from
    // the scroll position, long ones wrapped.
    std::vector<std::string> view_rows(int width, int rows);
    // The status line's text while the prompt or a view is open.
    std::string status(bool paused) const;

private:
    std::vector<std::string> wrapped(int width) const;

    bool prompting_ = false;
    bool viewing_ = false;
    std::string title_;
    std::vector<std::string> lines_;
    int top_ = 0;   // the first wrapped row shown
    int last_width_ = 80;
};

}  // namespace d7e
