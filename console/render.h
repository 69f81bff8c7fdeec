// Renderer: the bytes that take a terminal from the frame it shows to the next frame.
// Pure code; the terminal module writes the result with one write().
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cell.h"

namespace con {

struct Charset;

struct RenderOptions {
    // Bright foregrounds as SGR 90-97; otherwise as bold, and dark grey as light grey (a
    // bold black is black in many terminals).
    bool bright_sgr = true;
    // The exact CGA colours as 24-bit SGR colours, whatever the terminal's own palette.
    bool truecolor = false;
    // Erasing fills with the current background colour (background colour erase). Without
    // it blank cells are written out as spaces, and erased or scrolled-in cells are taken
    // to show nothing known.
    bool bce = true;
    // Output in this 8-bit set with DEC line drawing; nullptr: UTF-8.
    const Charset* charset = nullptr;
    // CR and LF may move the cursor (and LF keeps the column). Off, cursor moves are
    // escape sequences only and lines end with CHA and LF: for consoles that take LF as
    // CR LF and lose their place at a CR after text (Wine's).
    bool line_moves = true;
};

// Where the 80x25 model stands in the terminal's window: rows [first, first + count) of the
// model are shown from window row top, column left (0-based), in a window of width x height.
// The terminal's scrolling region is the shown rows.
struct Area {
    int first = 0, count = rows;
    int left = 0, top = 0;
    int width = cols, height = rows;
    friend bool operator==(const Area&, const Area&) = default;
};

// What the renderer knows of the terminal between frames.
struct TermView {
    Frame shown;        // what the terminal shows now
    bool valid = false; // false: unknown, the next frame is drawn whole (and the window
                        // outside the model cleared to black)
    int sgr = -1;       // attribute the terminal's SGR state stands for, -1 unknown
    Area area;          // set by the caller; a change needs valid = false
};

// The SGR sequence that sets every part of attribute attr (colours and blink) from scratch.
std::string sgr_for(int attr, const RenderOptions& opt);

// The farewell: frame's rows from the top down to the last row with text, each without its
// trailing blanks, in their colours (SGR from scratch at each change of attribute), ended by
// SGR 0 and CR LF (CHA and LF without opt.line_moves). For the user's own screen once the terminal is given back; empty when the
// frame is blank.
std::string farewell(const Frame& frame, const RenderOptions& opt);

// The bytes that show cell byte b outside a frame (the farewell), leaving the terminal's
// character set as it was.
std::string glyph_for(std::uint8_t b, const RenderOptions& opt);

// The notice that a window of width x height cells is too small for the screen, wrapped
// at spaces to the width: its lines.
std::vector<std::string> size_notice_lines(int width, int height);
// The bytes that clear a terminal of that size and show the notice (line ends as opt says).
std::string size_notice(int width, int height, const RenderOptions& opt = {});

// Appends to out the bytes that turn view.shown into next, and updates view.
// scrolled: rows the model scrolled up since view.shown (the terminal is made to scroll
// too where that lines up more of its rows with next); bells: times the bell rang since then.
// SGR sequences hold ten parameters at most.
// The output hides the cursor while drawing and shows it at next's cursor at the end.
// Cell bytes only ever go out as glyphs (UTF-8, or the 8-bit set's bytes and line-drawing
// characters), never as control bytes. Each frame ends with G0 back on ASCII.
void render(TermView& view, const Frame& next, int scrolled, int bells,
            const RenderOptions& opt, std::string& out);

} // namespace con
