// A file read and written as a text stream in the old way: each line feed is stored as
// CR LF; on reading every CR is dropped wherever it stands, and a Ctrl-Z (26) ends the data
// until the stream goes back to its start. Reads go through one large block buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "osfile.h"
#include "record.h"
#include "writer.h"

class TextFile {
public:
    // On reading a CR is dropped wherever it stands and a Ctrl-Z ends the data.
    static constexpr std::uint8_t cr = dat_cr, eof_mark = dat_end_mark;

    // write is the call each write() goes out through (tests give one that fails or stops
    // part-way).
    explicit TextFile(WriteCall write = os_write) : write_(write) {}
    ~TextFile() { close(); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    TextFile(TextFile&&) = default;
    TextFile& operator=(TextFile&&) = default;

    // For adding: opens the file for writing at its end, creating a missing one as an
    // ordinary file (mode 0666 less the umask). Only regular files are accepted.
    bool open_append(const char* path);
    // For reading: opens an existing regular file read-only. Anything else (a directory,
    // a FIFO, a device) fails at once, without waiting.
    bool open_read(const char* path);
    void close();
    bool is_open() const { return file_.is_open(); }

    // Back to the start of the file; a Ctrl-Z seen before no longer ends the data.
    void rewind();
    // The next character (0-255), or -1 at the end of the data. Inline for a plain byte in
    // the buffer (View takes every character of the file through here).
    int getc() {
        if (pos_ < len_) {
            const std::uint8_t c = buf_[pos_];
            if (c != cr && c != eof_mark) {
                ++pos_;
                return c;
            }
        }
        return getc_rules();
    }
    // Up to n characters into dst; fewer only at the end of the data.
    std::size_t read(std::uint8_t* dst, std::size_t n);
    // Where in the file (bytes from its start) the Ctrl-Z stands that ended the data read
    // by getc() or read(), or -1 when none has been met since the start.
    std::int64_t end_mark_at() const { return mark_at_; }
    // Reads on in pieces of n characters (n >= 1), as calls of read(piece, n) one after
    // another would, until a whole piece begins with the k bytes of key (k <= n): true,
    // with that piece in piece. At the end of the data false, with the last whole piece
    // read in piece and the characters left behind it (fewer than n) over its start;
    // bytes of piece that neither reached stay as they were. Lines of n - 1 characters,
    // a CR and one more character are compared where they stand in the block buffer.
    bool find_piece(std::uint8_t* piece, std::size_t n, const std::uint8_t* key, std::size_t k);

    // The bytes on disk of n bytes of text, appended to out: each line feed as CR LF.
    static void encode(const void* data, std::size_t n, std::string& out);

    // Adds one whole entry of the directory (n bytes, each line feed as CR LF) by the
    // writers' one policy (writer.h, add_entries): under the writers' lock, waited for up to
    // lock_wait_ms with waiting called between tries, behind a last piece made whole, synced
    // and read back. False when it was not added (the file as it was, but for a completion).
    bool write_entry(const void* data, std::size_t n, const Waiting& waiting = {});

    // 256 KiB: a quarter as many read calls as 64 KiB, and a block the scan has just
    // looked at is still in the level 2 cache when the kernel copies the next one.
    static constexpr std::size_t block = std::size_t{256} * 1024;
    static constexpr std::size_t block_align = 64;  // the block buffer's address is a multiple
    // Frees a buffer allocated on that boundary.
    struct FreeBlock {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{block_align}); }
    };

private:
    int getc_rules();  // getc() for a CR, a Ctrl-Z or an empty buffer
    bool fill();

    WriteCall write_;
    OsFile file_;
    std::unique_ptr<std::uint8_t[], FreeBlock> buf_;
    std::size_t pos_ = 0, len_ = 0;
    std::uint64_t base_ = 0;   // where in the file buf_[0] came from
    std::int64_t mark_at_ = -1;
    bool ended_ = false;  // a Ctrl-Z was read, or the file's end
};
