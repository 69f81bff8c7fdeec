// Fuzz target for the renderer: the input builds a first frame and a few following ones
// (runs, text, random cells, blank row tails, scrolled copies, any cursor, scroll counts
// 0-25, bells, either SGR style, 24-bit colours or not). Each output must hold only the
// sequences the renderer means to send (oracle::stray_output), change cells only with the
// cursor hidden, send nothing for an unchanged frame but its bell, and, fed to libvterm set
// up as the terminal module leaves a terminal, show the frame: every cell's glyph and
// colours and the cursor, visible. The first frame is drawn from an unknown view over a
// terminal left in a random state.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "emulator.h"
#include "output.h"
#include "render.h"

using con::Cell;
using con::cols;
using con::Frame;
using con::rows;

namespace {

[[noreturn]] void fail(const std::string& what, std::string_view out = {}, std::size_t at = 0) {
    std::fprintf(stderr, "fuzz_render: %s\n", what.c_str());
    if (!out.empty()) {
        std::size_t from = at > 40 ? at - 40 : 0, to = std::min(out.size(), at + 40);
        std::fprintf(stderr, "output (%zu bytes), at byte %zu:", out.size(), at);
        for (std::size_t i = from; i < to; ++i) std::fprintf(stderr, "%s%02x", i == at ? " >" : " ", static_cast<unsigned char>(out[i]));
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

using oracle::Emulator;

// A cell byte: often a blank (0 or space), a letter or a box character, else any byte.
std::uint8_t cell_byte(FuzzedDataProvider& in) {
    const auto b = in.ConsumeIntegral<std::uint8_t>();
    switch (b >> 6) {
    case 0: return b & 1 ? ' ' : 0;
    case 1: return static_cast<std::uint8_t>('a' + b % 26);
    case 2: return static_cast<std::uint8_t>(0xB3 + b % 16);
    default: return in.ConsumeIntegral<std::uint8_t>();
    }
}

// Changes frame f by a few painting steps from the input.
void paint(FuzzedDataProvider& in, Frame& f) {
    for (int n = in.ConsumeIntegralInRange(0, 12); n > 0 && in.remaining_bytes() > 0; --n) {
        int x = in.ConsumeIntegralInRange(0, cols - 1), y = in.ConsumeIntegralInRange(0, rows - 1);
        const auto attr = in.ConsumeIntegral<std::uint8_t>();
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: {  // a run of one byte
            const std::uint8_t ch = cell_byte(in);
            for (int k = in.ConsumeIntegralInRange(1, cols); k > 0 && x < cols; --k) f.at(x++, y) = Cell{ch, attr};
            break;
        }
        case 1:  // text in one attribute
            for (std::uint8_t ch : in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(1, 40)))
                if (x < cols) f.at(x++, y) = Cell{ch, attr};
            break;
        case 2: {  // cells of any byte and attribute, from a generator
            std::uint32_t s = in.ConsumeIntegral<std::uint32_t>() | 1;
            for (int k = in.ConsumeIntegralInRange(1, 400); k > 0; --k) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                f.cells[s % f.cells.size()] = Cell{static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s >> 16)};
            }
            break;
        }
        case 3:  // cells each with its own attribute
            for (int k = in.ConsumeIntegralInRange(1, 20); k > 0 && x < cols; --k)
                f.at(x++, y) = Cell{cell_byte(in), in.ConsumeIntegral<std::uint8_t>()};
            break;
        case 4:  // the row's tail blank in one background, foregrounds as they come
            for (; x < cols; ++x)
                f.at(x, y) = Cell{static_cast<std::uint8_t>(x % 3 ? ' ' : 0), static_cast<std::uint8_t>((attr & 0x70) | (x & 0x8F))};
            break;
        }
    }
    f.cx = in.ConsumeIntegralInRange(0, cols - 1);
    f.cy = in.ConsumeIntegralInRange(0, rows - 1);
}

// A random state left on the terminal before the first frame: colours and modes of text,
// text at places.
std::string leftovers(FuzzedDataProvider& in) {
    static const int sgr[] = {0, 1, 2, 4, 5, 7, 8, 22, 24, 25, 27, 31, 39, 44, 49, 93, 101};
    std::string s;
    for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n) {
        const int p = sgr[in.ConsumeIntegralInRange<std::size_t>(0, std::size(sgr) - 1)];
        const int y = in.ConsumeIntegralInRange(1, rows);
        const int x = in.ConsumeIntegralInRange(1, cols);
        const auto len = in.ConsumeIntegralInRange<std::size_t>(0, 30);
        s += "\x1b[" + std::to_string(p) + "m\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H";
        s += std::string(len, static_cast<char>('A' + n));
    }
    return s;
}

void show(Emulator& term, con::TermView& view, const Frame& next, int scrolled, int bells,
          const con::RenderOptions& opt, int step) {
    const Frame before = view.shown;
    const bool was_valid = view.valid;
    std::string out;
    con::render(view, next, scrolled, bells, opt, out);
    std::string_view body = out;
    const bool bell = !body.empty() && body.back() == '\a';
    if (bell) body.remove_suffix(1);
    if (bell != (bells > 0) || body.find('\a') != std::string_view::npos)
        fail("bells " + std::to_string(bells) + " but BEL " + std::to_string(bell), out, out.size());
    if (std::string why = oracle::stray_output(body, oracle::Scope::frame); !why.empty()) fail(why, out, 0);
    if (was_valid && before == next && !body.empty()) fail("output for an unchanged frame", out, 0);
    // Fed piece by piece between the cursor's hide and show: whatever goes out while the
    // cursor is shown may move it but not change a cell.
    for (std::size_t at = 0; at < out.size();) {
        std::size_t cut = std::min(out.find("\x1b[?25l", at), out.find("\x1b[?25h", at));
        cut = cut == at ? at + 6 : std::min(cut, out.size());
        std::string_view piece = std::string_view(out).substr(at, cut - at);
        if (term.cursor_visible() && piece.find_first_not_of("\x1b[0123456789;HABCDr\r\a") != std::string_view::npos) {
            const auto cells = term.snapshot();
            term.feed(piece);
            if (term.snapshot() != cells) fail("cells changed with the cursor shown", out, at);
        } else {
            term.feed(piece);
        }
        at = cut;
    }
    std::string why = term.mismatch(next);
    if (!why.empty())
        fail("frame " + std::to_string(step) + " (scrolled " + std::to_string(scrolled) + ", bright_sgr " +
             std::to_string(opt.bright_sgr) + ", truecolor " + std::to_string(opt.truecolor) + "): " + why, out, 0);
    if (!view.valid || !(view.shown == next)) fail("view not updated to the frame");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    con::RenderOptions opt;
    opt.bright_sgr = in.ConsumeBool();
    opt.truecolor = in.ConsumeBool();
    Emulator term(oracle::running);
    term.bold_for_bright(!opt.bright_sgr && !opt.truecolor);
    term.feed(leftovers(in));

    con::TermView view;
    Frame f;
    const Cell base{cell_byte(in), in.ConsumeIntegral<std::uint8_t>()};
    f.cells.fill(base);
    paint(in, f);
    const int first_scrolled = in.ConsumeIntegralInRange(0, rows);  // means nothing to a full draw
    show(term, view, f, first_scrolled, in.ConsumeIntegralInRange(0, 2), opt, 0);

    for (int step = 1; step <= 5 && in.remaining_bytes() > 0; ++step) {
        const int scrolled = in.ConsumeIntegralInRange(0, rows);
        if (in.ConsumeBool()) {
            // The model really scrolled: rows move up, new ones come in one attribute.
            const Cell fill{' ', in.ConsumeIntegral<std::uint8_t>()};
            const auto k = static_cast<std::size_t>(scrolled) * cols;
            std::copy(f.cells.begin() + static_cast<std::ptrdiff_t>(k), f.cells.end(), f.cells.begin());
            std::fill(f.cells.end() - static_cast<std::ptrdiff_t>(k), f.cells.end(), fill);
        }
        paint(in, f);
        show(term, view, f, scrolled, in.ConsumeIntegralInRange(0, 2), opt, step);
    }
    return 0;
}
