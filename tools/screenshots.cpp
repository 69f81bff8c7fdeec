// The README's pictures: runs Karvex on the scripted console with a key script for each
// screen, in a scratch directory of its own, and writes the frame shown at the script's
// last key wait as an SVG: 80x25 cells in the CGA colours with their code page 437 glyphs.
//
//   screenshots DIR    writes DIR/menu.svg, add.svg, added.svg, find.svg, view.svg, info.svg
//
// Each picture is checked for a text it must show, so a changed screen fails here instead
// of giving a wrong picture.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KARVEX.h"
#include "cell.h"
#include "conio.h"
#include "cp437.h"
#include "scripted.h"

namespace fs = std::filesystem;

namespace {

// A cell in pixels, and where the text baseline stands in it (fits a 15.5 px font).
constexpr int cell_w = 9, cell_h = 18, baseline = 14;

// A CGA colour as SVG writes it: #RRGGBB.
std::string cga(int colour) {
    char s[8];
    std::snprintf(s, sizeof s, "#%06X", static_cast<unsigned>(con::cga_rgb[colour]));
    return s;
}

int fg_of(const con::Cell& c) { return con::fg_of(c.attr); }
int bg_of(const con::Cell& c) { return con::bg_of(c.attr); }
bool blink_of(const con::Cell& c) { return con::blink_of(c.attr); }

void put_escaped(std::string& out, std::string_view s) {
    for (char ch : s) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
}

// One frame as SVG: a black page, a rectangle for each run of equal background in a row,
// then each glyph as a text element of its own at its cell, grouped by runs of equal colour:
// the columns stay true whatever the font and whatever the renderer supports. Blinking
// text blinks where the viewer plays CSS animations and stands still elsewhere.
std::string to_svg(const con::Frame& f, std::string_view title) {
    const int width = con::cols * cell_w, height = con::rows * cell_h;
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
           " " + std::to_string(height) + "\">\n<title>";
    put_escaped(out, title);
    out += "</title>\n<style>text{font-family:'DejaVu Sans Mono','Liberation Mono',Consolas,"
           "Menlo,monospace;font-size:15.5px}"
           ".blink{animation:blink 1s steps(1) infinite}@keyframes blink{50%{opacity:0}}</style>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"" + cga(0) + "\"/>\n";

    for (int y = 0; y < con::rows; ++y) {
        for (int x = 0; x < con::cols;) {
            int bg = bg_of(f.at(x, y)), end = x + 1;
            while (end < con::cols && bg_of(f.at(end, y)) == bg) ++end;
            if (bg != 0)
                out += "<rect x=\"" + std::to_string(x * cell_w) + "\" y=\"" + std::to_string(y * cell_h) +
                       "\" width=\"" + std::to_string((end - x) * cell_w) + "\" height=\"" +
                       std::to_string(cell_h) + "\" fill=\"" + cga(bg) + "\"/>\n";
            x = end;
        }
    }

    for (int y = 0; y < con::rows; ++y) {
        for (int x = 0; x < con::cols;) {
            if (blank(f.at(x, y))) {
                ++x;
                continue;
            }
            // The glyphs up to the next change of colour or blink share a group; blanks
            // between them draw nothing.
            const con::Cell& first = f.at(x, y);
            out += "<g fill=\"" + cga(fg_of(first)) + "\"" +
                   (blink_of(first) ? " class=\"blink\"" : "") + ">";
            const std::string ty = "\" y=\"" + std::to_string(y * cell_h + baseline) + "\">";
            for (; x < con::cols; ++x) {
                const con::Cell& c = f.at(x, y);
                if (blank(c)) continue;
                if (fg_of(c) != fg_of(first) || blink_of(c) != blink_of(first)) break;
                out += "<text x=\"" + std::to_string(x * cell_w) + ty;
                put_escaped(out, con::cp437_glyph(c.ch));
                out += "</text>";
            }
            out += "</g>\n";
        }
    }
    out += "</svg>\n";
    return out;
}

std::string row_text(const con::Frame& f, int y) {
    std::string s;
    for (int x = 0; x < con::cols; ++x) s += con::cp437_glyph(f.at(x, y).ch);
    return s;
}

bool shows(const con::Frame& f, std::string_view text) {
    for (int y = 0; y < con::rows; ++y)
        if (row_text(f, y).find(text) != std::string::npos) return true;
    return false;
}

// The key codes of a script: the arrows as getch gives them (0 and the scan code).
constexpr int down[] = {0, 80};
constexpr int up[] = {0, 72};

struct Script {
    std::vector<int> keys;
    Script& press(const int (&k)[2]) { keys.insert(keys.end(), k, k + 2); return *this; }
    Script& enter() { keys.push_back(13); return *this; }
    Script& type(std::string_view cp437_text) {  // code page 437 bytes; '\n' is Enter
        for (unsigned char c : cp437_text) keys.push_back(c == '\n' ? 13 : c);
        return *this;
    }
};

// One run of the program as a fresh start would have it, on the files of the current
// directory, until the script's keys are used up; the frame shown at that last wait.
con::Frame run(const Script& script) {
    lud = peop{};
    con::Scripted term;
    for (int k : script.keys) term.key(k);
    con::attach(term);
    try {
        karvex_main();
    } catch (const con::InputClosed&) {
        // the script ends at a key wait, as it should
    }
    kovecz.close();
    if (term.frames.empty()) throw std::runtime_error("the program showed nothing");
    return term.frames.back();
}

void picture(const fs::path& dir, const char* name, const char* title, const Script& script,
             std::string_view must_show) {
    con::Frame f = run(script);
    if (!shows(f, must_show))
        throw std::runtime_error(std::string(name) + ": the screen does not show \"" + std::string(must_show) + "\"");
    fs::path file = dir / (std::string(name) + ".svg");
    std::ofstream out(file, std::ios::binary);
    out << to_svg(f, title);
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
    std::cout << file.string() << "\n";
}

struct Entry {
    const char *name, *phone, *address;
};

// The sample directory, names and places made up; "M\x81ller" is Müller in code page 437.
constexpr Entry entries[] = {
    {"Ann Example", "555-0134", "12 Harbour Road, Portsmouth"},
    {"Bob Stone", "555-0178", "4 Mill Lane, Leeds"},
    {"Carla Mendes", "555-0102", "Rua das Flores 8, Porto"},
    {"Dieter M\x81ller", "555-0165", "Lindenallee 3, Bremen"},
    {"Eve Martin", "555-0199", "77 Queen Street, Cardiff"},
};

Script add(const Entry& e, bool last_enter) {
    Script s;
    s.press(down).enter().type(e.name).enter().type(e.phone).enter().type(e.address);
    if (last_enter) s.enter();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: screenshots DIR\n";
        return 2;
    }
    std::string scratch = (fs::temp_directory_path() / "karvex-pictures-XXXXXX").string();
    if (!mkdtemp(scratch.data())) {
        std::cerr << "screenshots: cannot make a scratch directory: " << std::strerror(errno) << "\n";
        return 1;
    }
    fs::path home = fs::current_path();
    int status = 0;
    try {
        fs::path dir = fs::absolute(argv[1]);
        fs::create_directories(dir);
        fs::current_path(scratch);  // karvex.dat is made there

        picture(dir, "menu", "Karvex: the menu", Script{}, "--->Exit<---");
        picture(dir, "add", "Karvex: Add Phone, typing an entry", add(entries[0], false), "Enter Adres - ");
        picture(dir, "added", "Karvex: Add Phone, the confirmation", add(entries[0], true), "Added Ann Example");
        for (std::size_t i = 1; i < std::size(entries); ++i) run(add(entries[i], true));
        picture(dir, "find", "Karvex: Find Phone, an entry found",
                Script{}.press(down).press(down).enter().type("Carla Mendes\n"), "User Found:");
        picture(dir, "view", "Karvex: View Phones", Script{}.press(up).press(up).enter(), "Eve Martin");
        picture(dir, "info", "Karvex: Informations", Script{}.press(up).enter(), "Welcome to HomePage:");
    } catch (const std::exception& e) {
        std::cerr << "screenshots: " << e.what() << "\n";
        status = 1;
    }
    std::error_code ec;
    fs::current_path(home, ec);
    fs::remove_all(scratch, ec);
    return status;
}
