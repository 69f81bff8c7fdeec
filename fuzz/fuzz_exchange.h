// What the readers' fuzz targets share: a reader run over the input to its end, each
// contact made into an entry that must keep within its fields, and the round trip of one
// record through the export and back, which must give the same bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "contact.h"
#include "convert.h"
#include "directory.h"
#include "export.h"
#include "record.h"

namespace fuzz_exchange {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz_exchange: %s\n", what);
    std::abort();
}

// Every field of an entry made from a contact is ended by a NUL and zero-filled behind it.
template <std::size_t N>
void check_field(const char (&f)[N]) {
    const std::size_t n = strnlen(f, N);
    if (n == N) fail("a field without its terminator");
    for (std::size_t i = n; i < N; ++i)
        if (f[i] != 0) fail("a field not zero-filled behind its terminator");
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(f[i]);
        if (b < 32 || b == 127) fail("a control byte in a field");
    }
}

// Runs the reader over the whole input; every contact it gives is made into an entry (cut
// and not).
template <typename Reader>
void read_all(Reader& reader) {
    exchange::Contact c;
    exchange::Problem p;
    std::vector<exchange::Problem> problems, cuts;
    for (int guard = 0;; ++guard) {
        const exchange::Read r = reader.next(c, p);
        if (r == exchange::Read::end || r == exchange::Read::fatal) break;
        if (r == exchange::Read::problem) {
            if (p.line <= 0) fail("a problem without its line");
            continue;
        }
        for (int way = 0; way < 3; ++way) {  // as it is, with --truncate, with --transliterate
            exchange::ConvertOptions opt;
            opt.truncate = way == 1;
            opt.transliterate = way == 2;
            peop e;
            problems.clear();
            cuts.clear();
            if (exchange::to_entry(c, opt, e, problems, cuts)) {
                check_field(e.name);
                check_field(e.tele);
                check_field(e.adre);
                // An empty name only where the input gave one, or an organisation stood for it.
                if (e.name[0] == 0 && !c.has_name) fail("an entry without a name the input gave");
            } else if (problems.empty()) {
                fail("refused without a problem");
            }
        }
        if (guard > 1 << 22) fail("the reader does not come to an end");
    }
}

// A record of stored text from the input's first bytes: fields ended and zero-filled, the
// control bytes left out; false when it has no name.
inline bool record_from(const std::uint8_t* data, std::size_t size, peop& e) {
    e = peop{};
    std::size_t at = 0;
    auto fill = [&](char* f, std::size_t n) {
        std::size_t k = 0;
        while (at < size && k + 1 < n) {
            const std::uint8_t b = data[at++];
            if (b == 0) break;
            if (b >= 32 && b != 127) f[k++] = static_cast<char>(b);
        }
    };
    fill(e.name, sizeof e.name);
    fill(e.tele, sizeof e.tele);
    fill(e.adre, sizeof e.adre);
    return e.name[0] != 0;
}

// The record exported in format, as a stdio stream to read back.
inline std::FILE* exported(exchange::Format format, const peop& e) {
    std::FILE* f = std::tmpfile();
    if (!f) fail("no temporary file");
    {
        exchange::Sink sink(f);
        exchange::Exporter ex(format, sink);
        ex.begin();
        ex.entry(e);
        sink.flush();
    }
    std::rewind(f);
    return f;
}

// Reads back the one record exported: it must come back as the same bytes.
template <typename Reader>
void round_trip(Reader& reader, const peop& e) {
    exchange::Contact c;
    exchange::Problem p;
    if (reader.next(c, p) != exchange::Read::contact) fail("the exported record does not read back");
    std::vector<exchange::Problem> problems, cuts;
    peop back;
    if (!exchange::to_entry(c, false, back, problems, cuts)) fail("the exported record is refused on import");
    if (std::memcmp(&back, &e, sizeof e) != 0) fail("the round trip changed the record");
    if (reader.next(c, p) != exchange::Read::end) fail("more than one record read back");
}

// A whole fuzz target of a reader that takes a ByteInput and nothing else (vCard's,
// abook's): the input read to its end, then a record made from its first bytes exported in
// format and read back.
template <typename Reader>
int read_then_round_trip(const std::uint8_t* data, std::size_t size, exchange::Format format) {
    std::FILE* f = std::tmpfile();
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::rewind(f);
    {
        exchange::ByteInput in(f);
        Reader reader(in);
        read_all(reader);
    }
    std::fclose(f);

    peop e;
    if (record_from(data, size, e)) {
        std::FILE* out = exported(format, e);
        exchange::ByteInput in(out);
        Reader reader(in);
        round_trip(reader, e);
        std::fclose(out);
    }
    return 0;
}

} // namespace fuzz_exchange
