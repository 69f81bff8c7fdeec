// The directory file as the tests see it, written once here: an entry's bytes on disk and
// the reading rules that give the characters Find and View read. Header only.
//
//   oracle::record(name, tele, adre)   // the 67 record bytes: each field's bytes as given,
//                                      // cut or NUL-filled to 15, 12 and 40
//   oracle::entry(name, tele, adre)    // the record and its line end CR LF (69 bytes)
//   oracle::characters(file)           // every CR dropped, nothing from the first Ctrl-Z on
#pragma once
#include <string>
#include <string_view>

#include "record.h"

namespace oracle {

inline std::string record(std::string_view name, std::string_view tele, std::string_view adre) {
    auto field = [](std::string_view s, std::size_t n) {
        std::string f(s.substr(0, n));
        f.resize(n, '\0');
        return f;
    };
    std::string r = field(name, sizeof(peop::name)) + field(tele, sizeof(peop::tele)) +
                    field(adre, sizeof(peop::adre));
    static_assert(sizeof(peop::name) + sizeof(peop::tele) + sizeof(peop::adre) == sizeof(peop));
    return r;
}

inline std::string entry(std::string_view name, std::string_view tele, std::string_view adre) {
    return record(name, tele, adre) + "\r\n";
}

inline std::string characters(std::string_view file) {
    std::string s;
    for (char c : file) {
        if (c == '\r') continue;
        if (c == '\x1a') break;
        s += c;
    }
    return s;
}

} // namespace oracle
