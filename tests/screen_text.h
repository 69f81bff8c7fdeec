// Test helpers: a screen's cells as 80-column text, glyph rows and attribute rows, so
// tests compare whole screens with text literals.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "cell.h"
#include "cp437.h"

namespace screen_text {

// Row y (1-based) as UTF-8 glyphs, one per cell.
inline std::string glyphs(const con::Frame& f, int y) {
    std::string s;
    for (int x = 0; x < con::cols; ++x) s += con::cp437_glyph(f.at(x, y - 1).ch);
    return s;
}

// All 25 rows as glyph text, joined with line feeds.
inline std::string all_glyphs(const con::Frame& f) {
    std::string s;
    for (int y = 1; y <= con::rows; ++y) s += glyphs(f, y) + "\n";
    return s;
}

// Row y's attributes, one character per cell through legend; '?' for an attribute the
// legend does not name.
inline std::string attrs(const con::Frame& f, int y, const std::map<int, char>& legend) {
    std::string s;
    for (int x = 0; x < con::cols; ++x) {
        auto it = legend.find(f.at(x, y - 1).attr);
        s += it == legend.end() ? '?' : it->second;
    }
    return s;
}

inline std::string all_attrs(const con::Frame& f, const std::map<int, char>& legend) {
    std::string s;
    for (int y = 1; y <= con::rows; ++y) s += attrs(f, y, legend) + "\n";
    return s;
}

} // namespace screen_text
