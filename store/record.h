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
// An entry on the disk: the 67 record bytes, CR and LF.
inline constexpr std::size_t entry_bytes = entry_chars + 1;

// The bytes of the file's text rules: every CR is dropped on reading, a line feed is written
// as CR LF, and a Ctrl-Z ends the data (nothing at or behind it is read).
inline constexpr unsigned char dat_cr = 13, dat_lf = 10, dat_end_mark = 26;

inline constexpr const char dat_file[] = "karvex.dat";
