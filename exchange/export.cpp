// The four export formats. Every field is its stored text up to the terminator, each byte
// turned into UTF-8 by the code page's stored-text table (control bytes as U+FFFD, so none
// is ever written raw), trailing spaces kept.
#include "export.h"

#include <array>
#include <cstring>

#include "cp437.h"
#include "directory.h"

namespace exchange {
namespace {

// The UTF-8 of each byte of stored text, taken once from the code page table.
struct Utf8Byte {
    std::uint8_t len;
    char bytes[3];
};

const std::array<Utf8Byte, 256>& utf8_table() {
    static const auto table = [] {
        std::array<Utf8Byte, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const std::string_view s = con::cp437_text(static_cast<std::uint8_t>(b));
            t[b].len = static_cast<std::uint8_t>(s.size());
            std::memcpy(t[b].bytes, s.data(), s.size());
        }
        return t;
    }();
    return table;
}

// Appends field's UTF-8 at p; escape(b) gives the byte to put a backslash before, or
// none. Returns the end.
template <typename Escape>
char* put_text(char* p, std::string_view field, Escape escape) {
    const auto& t = utf8_table();
    for (unsigned char b : field) {
        if (escape(b)) *p++ = '\\';
        const Utf8Byte& u = t[b];
        p[0] = u.bytes[0];
        p[1] = u.bytes[1];
        p[2] = u.bytes[2];
        p += u.len;
    }
    return p;
}

char* put_plain(char* p, std::string_view field) {
    return put_text(p, field, [](unsigned char) { return false; });
}

char* put_literal(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// vCard text values: backslash, comma and semicolon are escaped (a line feed never comes
// through: it is a control byte and so U+FFFD).
bool vcard_special(unsigned char b) { return b == '\\' || b == ',' || b == ';'; }

char* put_vcard_text(char* p, std::string_view field) { return put_text(p, field, vcard_special); }

// A parameter value in double quotes, with the circumflex encoding of ^ and " (RFC 6868).
char* put_param_value(char* p, std::string_view field) {
    const auto& t = utf8_table();
    *p++ = '"';
    for (unsigned char b : field) {
        if (b == '^') {
            p = put_literal(p, "^^");
        } else if (b == '"') {
            p = put_literal(p, "^'");
        } else {
            const Utf8Byte& u = t[b];
            std::memcpy(p, u.bytes, 3);
            p += u.len;
        }
    }
    *p++ = '"';
    return p;
}

// Copies one content line from line..end to p folded at 75 octets (a fold is CR LF and a
// space), never inside a UTF-8 sequence, then ends it with CR LF.
char* put_folded(char* p, const char* line, const char* end) {
    constexpr std::size_t width = 75;
    std::size_t room = width;
    while (static_cast<std::size_t>(end - line) > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        p = put_literal(p, std::string_view(line, cut));
        p = put_literal(p, "\r\n ");
        line += cut;
        room = width - 1;
    }
    p = put_literal(p, std::string_view(line, static_cast<std::size_t>(end - line)));
    return put_literal(p, "\r\n");
}

// A UID that stays the same from one export to the next: a UUID (version 8, made by the
// program) from the entry's place in the file and its 67 record bytes, two FNV-1a hashes
// of 64 bits.
char* put_uid(char* p, std::uint64_t index, const peop& e) {
    auto fnv = [&](std::uint64_t h) {
        const auto* b = reinterpret_cast<const unsigned char*>(&e);
        for (int k = 0; k < 8; ++k) h = (h ^ ((index >> (8 * k)) & 0xFF)) * 0x100000001B3ull;
        for (std::size_t k = 0; k < sizeof(peop); ++k) h = (h ^ b[k]) * 0x100000001B3ull;
        return h;
    };
    std::uint64_t hi = fnv(0xCBF29CE484222325ull), lo = fnv(0x84222325CBF29CE4ull);
    hi = (hi & ~0xF000ull) | 0x8000ull;                            // version 8
    lo = (lo & ~(3ull << 62)) | (2ull << 62);                      // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    p = put_literal(p, "UID:urn:uuid:");
    for (int k = 0; k < 32; ++k) {
        if (k == 8 || k == 12 || k == 16 || k == 20) *p++ = '-';
        const std::uint64_t w = k < 16 ? hi : lo;
        *p++ = digits[(w >> (4 * (15 - (k % 16)))) & 0xF];
    }
    return put_literal(p, "\r\n");
}

bool csv_needs_quotes(std::string_view field) {
    for (unsigned char b : field)
        if (b == ',' || b == '"' || b == '\r' || b == '\n') return true;
    return false;
}

char* put_csv(char* p, std::string_view field) {
    if (!csv_needs_quotes(field)) return put_plain(p, field);
    const auto& t = utf8_table();
    *p++ = '"';
    for (unsigned char b : field) {
        if (b == '"') *p++ = '"';
        const Utf8Byte& u = t[b];
        std::memcpy(p, u.bytes, 3);
        p += u.len;
    }
    *p++ = '"';
    return p;
}

} // namespace

bool parse_export_format(std::string_view name, ExportFormat& f) {
    if (name == "vcard") f = ExportFormat::vcard;
    else if (name == "csv") f = ExportFormat::csv;
    else if (name == "abook") f = ExportFormat::abook;
    else if (name == "text") f = ExportFormat::text;
    else return false;
    return true;
}

Sink::Sink(std::FILE* out) : out_(out), buf_(new char[capacity]) {}

void Sink::put(std::string_view s) {
    while (!s.empty()) {
        if (len_ == cap_) flush();
        const std::size_t n = std::min(s.size(), cap_ - len_);
        std::memcpy(buf_.get() + len_, s.data(), n);
        len_ += n;
        s.remove_prefix(n);
    }
}

bool Sink::flush() {
    if (len_ > 0 && ok_ && std::fwrite(buf_.get(), 1, len_, out_) != len_) ok_ = false;
    len_ = 0;
    return ok_;
}

void Exporter::begin() {
    switch (format_) {
    case ExportFormat::csv:
        out_.put("name,phone,address\r\n");
        break;
    case ExportFormat::abook:
        out_.put("# abook addressbook file\n\n[format]\nprogram=karvex-export\nversion=0.95\n\n");
        break;
    default:
        break;
    }
}

void Exporter::entry(const peop& e) {
    switch (format_) {
    case ExportFormat::vcard: vcard(e); break;
    case ExportFormat::csv: csv(e); break;
    case ExportFormat::abook: abook(e); break;
    case ExportFormat::text: text(e); break;
    }
    ++count_;
}

// BEGIN, VERSION, UID, FN, N (the whole name as the family name: the record does not tell
// given and family names apart), TEL and ADR when not empty (the whole address as the
// street, and as the label unless it holds a colon), END.
void Exporter::vcard(const peop& e) {
    const std::string_view name = field_text(e.name), tele = field_text(e.tele),
                           adre = field_text(e.adre);
    char* const start = out_.room(max_entry);
    char* p = put_uid(put_literal(start, "BEGIN:VCARD\r\nVERSION:4.0\r\n"), count_, e);
    char line[512];
    char* l = put_vcard_text(put_literal(line, "FN:"), name);
    p = put_folded(p, line, l);
    l = put_literal(put_vcard_text(put_literal(line, "N:"), name), ";;;;");
    p = put_folded(p, line, l);
    if (!tele.empty()) {
        l = put_vcard_text(put_literal(line, "TEL:"), tele);
        p = put_folded(p, line, l);
    }
    if (!adre.empty()) {
        // A colon in the label, quoted as it is, is taken for the value's start by readers
        // that do not look at quotes (abook, which then crashes): such an address goes
        // into the street alone.
        l = line;
        if (adre.find(':') == std::string_view::npos) l = put_param_value(put_literal(l, "ADR;LABEL="), adre);
        else l = put_literal(l, "ADR");
        l = put_literal(put_vcard_text(put_literal(l, ":;;"), adre), ";;;;");
        p = put_folded(p, line, l);
    }
    p = put_literal(p, "END:VCARD\r\n");
    out_.commit(static_cast<std::size_t>(p - start));
}

void Exporter::csv(const peop& e) {
    char* const start = out_.room(max_entry);
    char* p = put_csv(start, field_text(e.name));
    *p++ = ',';
    p = put_csv(p, field_text(e.tele));
    *p++ = ',';
    p = put_csv(p, field_text(e.adre));
    p = put_literal(p, "\r\n");
    out_.commit(static_cast<std::size_t>(p - start));
}

// One numbered item a section; abook keeps each value to the line's end.
void Exporter::abook(const peop& e) {
    char* const start = out_.room(max_entry);
    char* p = start + std::snprintf(start, 32, "[%llu]\n", static_cast<unsigned long long>(count_));
    p = put_literal(put_plain(put_literal(p, "name="), field_text(e.name)), "\n");
    if (const auto tele = field_text(e.tele); !tele.empty())
        p = put_literal(put_plain(put_literal(p, "phone="), tele), "\n");
    if (const auto adre = field_text(e.adre); !adre.empty())
        p = put_literal(put_plain(put_literal(p, "address="), adre), "\n");
    *p++ = '\n';
    out_.commit(static_cast<std::size_t>(p - start));
}

void Exporter::text(const peop& e) {
    char* const start = out_.room(max_entry);
    char* p = put_plain(start, field_text(e.name));
    *p++ = '\t';
    p = put_plain(p, field_text(e.tele));
    *p++ = '\t';
    p = put_plain(p, field_text(e.adre));
    *p++ = '\n';
    out_.commit(static_cast<std::size_t>(p - start));
}

} // namespace exchange
