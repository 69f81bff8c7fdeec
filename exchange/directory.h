// The directory file as the companion commands read it: every whole entry in file order, by
// the text stream's rules (pieces of 68 characters, CR dropped, Ctrl-Z as the end, a torn
// last entry left out), and the text of a field up to its terminator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "record.h"
#include "textfile.h"

namespace exchange {

// A field's stored text: its bytes up to the terminator, never past the field.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

class DirectoryReader {
public:
    // Opens the directory for reading; false when it cannot be opened.
    bool open(const char* path) { return file_.open_read(path); }
    // The next whole entry into e; false at the end of the data.
    bool next(peop& e) {
        std::uint8_t piece[entry_chars];
        const std::size_t got = file_.read(piece, entry_chars);
        if (got < entry_chars) {
            torn_ = got;
            return false;
        }
        std::memcpy(&e, piece, sizeof(peop));
        ++entries_;
        return true;
    }
    // After next() has given false: the characters of a torn last entry (0 when the data
    // ended on an entry's end), and the whole entries read.
    std::size_t torn() const { return torn_; }
    std::uint64_t entries() const { return entries_; }

private:
    TextFile file_;
    std::size_t torn_ = 0;
    std::uint64_t entries_ = 0;
};

} // namespace exchange
