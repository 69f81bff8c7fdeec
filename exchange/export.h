// The writers of karvex-export: each entry of the directory as a vCard 4.0, a CSV record,
// an abook address-book item or a tab-separated line, in UTF-8, into one large buffer that
// goes out to a stdio stream.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <functional>

#include "cli.h"
#include "record.h"

namespace exchange {
class DirectoryReader;
}

namespace exchange {

// Output gathered in a large buffer and written with fwrite when it fills, or gathered
// straight into a vector of bytes that grows (and is never made smaller: a vector used
// again needs no new memory).
class Sink {
public:
    explicit Sink(std::FILE* out);
    explicit Sink(std::vector<char>& into);
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    // Room for n more bytes at the returned pointer; commit(n) after writing them.
    char* room(std::size_t n) {
        if (cap_ - len_ < n) make_room(n);
        return buf_ + len_;
    }
    void commit(std::size_t n) { len_ += n; }
    void put(std::string_view s);
    // Writes what is gathered (a Sink of a stream); false once any write has failed.
    bool flush();
    bool ok() const { return ok_; }
    // The errno of the write that failed (0 when none did, or it gave none).
    int error() const { return err_; }
    // What is gathered and not yet written (all of it, into a vector), and leaving it out.
    std::string_view gathered() const { return {buf_, len_}; }
    void drop() { len_ = 0; }

    static constexpr std::size_t capacity = 1 << 20;

private:
    void make_room(std::size_t n);

    std::FILE* out_ = nullptr;
    std::vector<char>* into_ = nullptr;
    std::unique_ptr<char[]> own_;
    char* buf_ = nullptr;
    std::size_t cap_ = 0, len_ = 0;
    bool ok_ = true;
    int err_ = 0;
};

// What a card's UID is made from: 72 bytes and a number, mixed into a UUID (version 8).
struct UidKey {
    unsigned char bytes[72] = {};
    std::uint64_t number = 0;
};
// The vCard export's: the entry's 67 record bytes and its place in the file, so that the
// same file gives the same UIDs and no two entries share one.
UidKey uid_of_place(const peop& e, std::uint64_t place);
// The vdir export's: the name and how many entries of that name come before it, so that an
// entry keeps its UID when its phone or address changes (a sync then sees the same card
// changed, not one card gone and another new).
UidKey uid_of_name(std::string_view name, std::uint64_t occurrence);
// The UUID's 36 characters (8-4-4-4-12 hexadecimal digits).
std::string uuid_text(const UidKey& key);

// Writes entries in one format that can be written: begin() once, then entry() for each.
class Exporter {
public:
    // first: the place in the file of the first entry given (for UIDs and abook's items).
    Exporter(Format f, Sink& out, std::uint64_t first = 0) : format_(f), out_(out), count_(first) {}
    void begin();
    void entry(const peop& e);
    // A vCard with the UID made from key.
    void vcard_entry(const peop& e, const UidKey& key);

    // The most any one entry can take in any format, in bytes.
    static constexpr std::size_t max_entry = 2048;

private:
    void vcard(const peop& e, const UidKey& key);
    void csv(const peop& e);
    void abook(const peop& e);
    void text(const peop& e);

    Format format_;
    Sink& out_;
    std::uint64_t count_ = 0;
};

// Every entry of dir through the format's writer into out, begin() included: batches of
// entries converted on threads of their own while the batches before them are written in
// order (memory stays flat: a few batches at a time). tick is called with the count of
// entries done. False when a write failed (write_errno says why).
bool export_entries(DirectoryReader& dir, Format f, std::FILE* out, int& write_errno,
                    const std::function<void(std::uint64_t)>& tick);
// The same through write(data, n), which says whether all n bytes went out (and sets
// write_errno when not).
using WriteOut = std::function<bool(const char* data, std::size_t n, int& write_errno)>;
bool export_entries(DirectoryReader& dir, Format f, const WriteOut& write, int& write_errno,
                    const std::function<void(std::uint64_t)>& tick);

} // namespace exchange
