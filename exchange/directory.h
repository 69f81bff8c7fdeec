// The directory file as the companion commands read it: every whole entry in file order, by
// the text stream's rules (pieces of 68 characters, CR dropped, Ctrl-Z as the end, a torn
// last entry left out), and the text of a field up to its terminator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "record.h"
#include "textfile.h"

namespace exchange {

// A field's stored text: its bytes up to the terminator, never past the field.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
    const void* end = std::memchr(field, 0, N);
    return {field, end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : N};
}

// An entry's three texts, a NUL between them: two entries with the same key are the same
// entry, whatever lies behind their fields' terminators.
inline std::string entry_key(const peop& e) {
    std::string k(field_text(e.name));
    k += '\0';
    k += field_text(e.tele);
    k += '\0';
    k += field_text(e.adre);
    return k;
}

class DirectoryReader {
public:
    // Opens the directory for reading; false when it cannot be opened.
    bool open(const char* path) { return file_.open_read(path); }
    // The next whole entry, or null at the end of the data; it stays valid until the next
    // call. Entries are read from the stream many at a time.
    const peop* next() {
        if (at_ == have_) {
            if (ended_) return nullptr;
            const std::size_t got = file_.read(buf_.get(), batch * entry_chars);
            have_ = got / entry_chars;
            at_ = 0;
            if (got < batch * entry_chars) {
                ended_ = true;
                torn_ = got % entry_chars;
            }
            if (have_ == 0) return nullptr;
        }
        ++entries_;
        return reinterpret_cast<const peop*>(buf_.get() + at_++ * entry_chars);
    }
    // After next() has given null: the characters of a torn last entry (0 when the data
    // ended on an entry's end), and the whole entries read.
    std::size_t torn() const { return torn_; }
    std::uint64_t entries() const { return entries_; }

    static constexpr std::size_t batch = 1024;  // entries read from the stream at once

private:
    TextFile file_;
    std::unique_ptr<std::uint8_t[]> buf_{new std::uint8_t[batch * entry_chars]};
    std::size_t at_ = 0, have_ = 0;
    bool ended_ = false;
    std::size_t torn_ = 0;
    std::uint64_t entries_ = 0;
};

} // namespace exchange
