// The window a backend draws the 80x25 screen in: whether it is large enough, which rows of
// the screen it shows and where, the bytes that show a frame there, and what every backend
// keeps of its window between calls (the frame, the keys waiting). Pure code, shared by
// every platform's backend.
#pragma once
#include <string>

#include "backend.h"
#include "cell.h"
#include "keys.h"
#include "render.h"

namespace con {

// The window can show the screen: at least 80 x min_rows (cell.h). Below that the notice
// stands.
bool window_fits(int width, int height);

// Where the screen stands in a window that fits. 80x25 or more: the whole screen, centred.
// Fewer rows: as many of its rows as the window has, the rows chosen so that the cursor is
// in sight, and of those placements the one that shows the most rows holding something
// (text, or a background other than black), the highest of those that tie. So the menu,
// a prompt, the end of a listing running on at the bottom and a line written below the
// window's height all stay in sight.
Area viewport_for(int width, int height, const Frame& f);

// Appends to out the bytes that show frame f in a width x height window on a terminal that
// takes escape sequences, rows scrolled and bells rung since the frame before: in a window
// too small the notice (once; after that only a bell), else the rows viewport_for picks,
// drawn whole (scrolling region set again) whenever view is not valid or the rows move.
// notice_shown: the notice stands on the screen now.
void show_in_window(TermView& view, bool& notice_shown, int width, int height, const Frame& f,
                    int scrolled, int bells, const RenderOptions& opt, std::string& out);

// What a backend keeps of its window and of the program between calls.
struct Window {
    RenderOptions opt;
    TermView view;
    KeyQueue keys;               // decoded and not yet returned
    Frame last;                  // the frame last presented, to repaint after a resize
    bool have_frame = false;
    int width = cols, height = rows;
    bool notice_shown = false;   // the too-small notice is on the screen
    bool gone = false;           // the terminal or console went away (a write or read failed)

    bool big_enough() const { return window_fits(width, height); }

    // A resize (or a return from a stop): the next frame is drawn whole.
    void resized(int w, int h) {
        width = w;
        height = h;
        view.valid = false;
        notice_shown = false;
    }

    // The key-reading loop of every backend: the next code, with more(), which waits for
    // input and decodes it into keys, called until one is there; bell() rings the bell.
    // Behind the notice no key acts: what was typed meanwhile is dropped with a bell. When
    // the terminal has gone, InputClosed.
    template <class More, class Bell>
    int next_key(More&& more, Bell&& bell) {
        for (;;) {
            if (keys.waiting() && !big_enough()) {
                keys.drop();
                bell();
                continue;
            }
            if (int k; keys.pop(k)) return k;
            if (gone) throw InputClosed{};
            more();
        }
    }
};

} // namespace con
