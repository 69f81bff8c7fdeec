// The directory's entry record and the file it is kept in: what Karvex and its companion
// commands share of the file's layout.
#pragma once
#include <cstddef>

// One directory entry: 67 bytes, each field a NUL-terminated text, zero-filled behind its
// terminator when Karvex writes it. On disk each entry is followed by CR LF.
struct peop {
    char name[15];
    char tele[12];
    char adre[40];
};
static_assert(sizeof(peop) == 67, "an entry is 67 bytes on disk");

// An entry read back through the text stream: the 67 record bytes and its line feed.
inline constexpr std::size_t entry_chars = sizeof(peop) + 1;

inline constexpr const char dat_file[] = "karvex.dat";
