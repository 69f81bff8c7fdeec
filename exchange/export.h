// The writers of karvex-export: each entry of the directory as a vCard 4.0, a CSV record,
// an abook address-book item or a tab-separated line, in UTF-8, into one large buffer that
// goes out to a stdio stream.
#pragma once
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "cli.h"
#include "record.h"

namespace exchange {

// Output gathered in a buffer and written with fwrite when it fills, by a thread of its
// own while the next buffer fills (the copy into the system's cache then costs no time of
// the conversion); the thread starts with the first full buffer.
class Sink {
public:
    explicit Sink(std::FILE* out);
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    // Room for n more bytes at the returned pointer; commit(n) after writing them.
    char* room(std::size_t n) {
        if (cap_ - len_ < n) hand_over();
        return buf_.get() + len_;
    }
    void commit(std::size_t n) { len_ += n; }
    void put(std::string_view s);
    // What is gathered and not yet handed over, and leaving it out (a Sink of no stream
    // used as a buffer for one entry at a time).
    std::string_view gathered() const { return {buf_.get(), len_}; }
    void drop() { len_ = 0; }
    // Writes all that is gathered and waits for it; false once any write has failed.
    bool flush();
    bool ok();
    // The errno of the write that failed (0 when none did, or it gave none).
    int error();

    static constexpr std::size_t capacity = 1 << 20;

private:
    void hand_over();  // the full buffer to the writer, an empty one back
    void writer();

    std::FILE* out_;
    std::unique_ptr<char[]> buf_, other_;
    std::size_t cap_ = capacity, len_ = 0;
    std::size_t out_len_ = 0;  // of other_, while the writer has it
    std::mutex m_;
    std::condition_variable cv_;
    bool busy_ = false, stop_ = false, ok_ = true;
    int err_ = 0;
    std::thread thread_;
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
    Exporter(Format f, Sink& out) : format_(f), out_(out) {}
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

} // namespace exchange
