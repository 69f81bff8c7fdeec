// Renderer: the bytes that take a terminal from the frame it shows to the next frame.
// Pure code; the terminal module writes the result with one write().
#pragma once
#include <string>

#include "cell.h"

namespace con {

struct RenderOptions {
    // Bright foregrounds as SGR 90-97 (16-colour terminals); otherwise as bold.
    bool bright_sgr = true;
};

// What the renderer knows of the terminal between frames.
struct TermView {
    Frame shown;        // what the terminal shows now
    bool valid = false; // false: unknown, the next frame is drawn whole
    int sgr = -1;       // attribute the terminal's SGR state stands for, -1 unknown
};

// The SGR sequence that sets every part of attribute attr (colours and blink) from scratch.
std::string sgr_for(int attr, const RenderOptions& opt);

// The farewell: frame's rows from the top down to the last row with text, each without its
// trailing blanks, in their colours (SGR from scratch at each change of attribute), ended by
// SGR 0 and CR LF. For the user's own screen once the terminal is given back; empty when the
// frame is blank.
std::string farewell(const Frame& frame, const RenderOptions& opt);

// Appends to out the bytes that turn view.shown into next, and updates view.
// scrolled: rows the model scrolled up since view.shown (the terminal is made to scroll
// too when that is shorter than redrawing); bells: times the bell rang since then.
// The output hides the cursor while drawing and shows it at next's cursor at the end.
// Cell bytes only ever go out as UTF-8 glyphs, never as control bytes.
void render(TermView& view, const Frame& next, int scrolled, int bells,
            const RenderOptions& opt, std::string& out);

} // namespace con
