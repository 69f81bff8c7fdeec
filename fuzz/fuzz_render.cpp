// Fuzz target for the renderer: the input builds a first frame and a few following ones
// (runs, text, random cells, blank row tails, scrolled copies, any cursor, scroll counts
// 0-25, bells, either SGR style). Each output must hold only the sequences the renderer
// means to send (a validator below), change cells only with the cursor hidden, send nothing
// for an unchanged frame but its bell, and, fed to libvterm set up as the terminal module
// leaves a terminal, show the frame: every cell's glyph and colours and the cursor, visible.
// The first frame is drawn from an unknown view over a terminal left in a random state.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "emulator.h"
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

char32_t glyph_code(std::uint8_t b) { return con::cp437_unicode(b); }

// The code points the cells' glyphs use: the only characters the renderer prints.
const std::bitset<0x10000>& glyph_set() {
    static const std::bitset<0x10000> set = [] {
        std::bitset<0x10000> s;
        for (int b = 0; b < 256; ++b) s.set(glyph_code(static_cast<std::uint8_t>(b)));
        return s;
    }();
    return set;
}

// Checks that out holds only ESC [ params final (H C D A B m J K r with fitting values),
// ESC [ ? 25 l / h, CR, LF, BEL and UTF-8 glyphs of the code page; that cells are only erased
// while the cursor is hidden and that it is shown at the end. (Glyphs and LF also serve as
// cursor moves over unchanged cells; show() checks that those change no cell.)
void validate(std::string_view out) {
    bool hidden = false;
    auto erasing = [&](std::size_t at) {
        if (!hidden) fail("erasing with the cursor shown", out, at);
    };
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t at = i;
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1B) {
            if (i + 1 >= out.size() || out[i + 1] != '[') fail("ESC not followed by [", out, at);
            i += 2;
            if (i < out.size() && out[i] == '?') {
                std::string_view rest = out.substr(i);
                if (rest.substr(0, 4) == "?25l") hidden = true;
                else if (rest.substr(0, 4) == "?25h") hidden = false;
                else fail("private sequence other than ?25 l/h", out, at);
                i += 4;
                continue;
            }
            std::vector<long> params{-1};  // -1: a parameter left out
            while (i < out.size() && ((out[i] >= '0' && out[i] <= '9') || out[i] == ';')) {
                if (out[i] == ';') {
                    params.push_back(-1);
                } else {
                    long& p = params.back();
                    p = (p < 0 ? 0 : p) * 10 + (out[i] - '0');
                    if (p > 1000) fail("parameter too large", out, at);
                }
                ++i;
            }
            if (i >= out.size()) fail("sequence cut off", out, at);
            const char final = out[i++];
            auto in = [](long p, long lo, long hi) { return p == -1 || (p >= lo && p <= hi); };
            const std::size_t n = params.size();
            switch (final) {
            case 'H':
                if (n > 2 || !in(params[0], 1, rows) || (n == 2 && !in(params[1], 1, cols)))
                    fail("cursor position off the screen", out, at);
                break;
            case 'A': case 'B':
                if (n > 1 || !in(params[0], 1, rows - 1)) fail("bad vertical move", out, at);
                break;
            case 'C': case 'D':
                if (n > 1 || !in(params[0], 1, cols - 1)) fail("bad horizontal move", out, at);
                break;
            case 'm':
                for (long p : params) {
                    bool ok = p <= 1 || p == 5 || p == 22 || p == 25 || (p >= 30 && p <= 37) ||
                              (p >= 40 && p <= 47) || (p >= 90 && p <= 97);
                    if (!ok) fail("SGR parameter the renderer has no use for", out, at);
                }
                break;
            case 'J': case 'K':
                if (n > 1 || !in(params[0], 0, 2)) fail("bad erase", out, at);
                erasing(at);
                break;
            case 'r':
                if (n != 2 || !in(params[0], 1, rows) || !in(params[1], 1, rows)) fail("bad scrolling region", out, at);
                break;
            default:
                fail("sequence with an unexpected final byte", out, at);
            }
            continue;
        }
        if (b == '\r' || b == '\n' || b == '\a') {
            ++i;
            continue;
        }
        if (b < 0x20 || b == 0x7F) fail("control byte", out, at);
        char32_t cp;
        std::size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            len = 4;
        } else {
            fail("byte that starts no UTF-8 character", out, at);
        }
        if (i + len > out.size()) fail("UTF-8 character cut off", out, at);
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(out[i + k]);
            if ((c & 0xC0) != 0x80) fail("bad UTF-8 continuation", out, at);
            cp = (cp << 6) | (c & 0x3F);
        }
        static const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("malformed UTF-8", out, at);
        if (cp >= 0x80 && cp <= 0x9F) fail("C1 control", out, at);
        if (cp >= 0x10000 || !glyph_set().test(cp)) fail("character that is no cell glyph", out, at);
        i += len;
    }
    if (hidden) fail("output leaves the cursor hidden", out, out.size());
}

using emu::Emulator;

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
    validate(body);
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
             std::to_string(opt.bright_sgr) + "): " + why, out, 0);
    if (!view.valid || !(view.shown == next)) fail("view not updated to the frame");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    con::RenderOptions opt;
    opt.bright_sgr = in.ConsumeBool();
    Emulator term;
    term.feed(leftovers(in));

    con::TermView view;
    Frame f;
    const Cell base{cell_byte(in), in.ConsumeIntegral<std::uint8_t>()};
    f.cells.fill(base);
    paint(in, f);
    const int scrolled = in.ConsumeIntegralInRange(0, rows);  // means nothing to a full draw
    show(term, view, f, scrolled, in.ConsumeIntegralInRange(0, 2), opt, 0);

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
