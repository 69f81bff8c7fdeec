// The writers of karvex-export: each entry of the directory as a vCard 4.0, a CSV record,
// an abook address-book item or a tab-separated line, in UTF-8, into one large buffer that
// goes out to a stdio stream.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "cli.h"
#include "record.h"

namespace exchange {

// Output gathered in a large buffer and written with fwrite when it fills.
class Sink {
public:
    explicit Sink(std::FILE* out);
    // Room for n more bytes at the returned pointer; commit(n) after writing them.
    char* room(std::size_t n) {
        if (cap_ - len_ < n) flush();
        return buf_.get() + len_;
    }
    void commit(std::size_t n) { len_ += n; }
    void put(std::string_view s);
    // Writes what is gathered; false once any write has failed.
    bool flush();
    bool ok() const { return ok_; }

    static constexpr std::size_t capacity = 256 << 10;  // stays in the processor's cache

private:
    std::FILE* out_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = capacity, len_ = 0;
    bool ok_ = true;
};

// Writes entries in one format that can be written: begin() once, then entry() for each.
class Exporter {
public:
    Exporter(Format f, Sink& out) : format_(f), out_(out) {}
    void begin();
    void entry(const peop& e);

    // The most any one entry can take in any format, in bytes.
    static constexpr std::size_t max_entry = 2048;

private:
    void vcard(const peop& e);
    void csv(const peop& e);
    void abook(const peop& e);
    void text(const peop& e);

    Format format_;
    Sink& out_;
    std::uint64_t count_ = 0;
};

} // namespace exchange
