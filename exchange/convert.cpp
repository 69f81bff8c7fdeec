// Contacts into entries.
#include "convert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "storedtext.h"
#include "unicode.h"

namespace exchange {
namespace {

// An address's line breaks (with the blanks around them) become ", ": other programs keep
// the lines of a postal address apart that way.
std::string join_lines(const std::string& s) {
    // The usual address has no break and comes back as it is. Otherwise each line is trimmed and
    // empty ones are dropped, so the empty piece between the CR and LF of one line end adds no
    // separator: "12 Elm St \r\n\r\n Leeds" gives "12 Elm St, Leeds".
    if (s.find_first_of("\r\n") == std::string::npos) return s;
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t br = s.find_first_of("\r\n", i);
        std::string part = s.substr(i, br == std::string::npos ? std::string::npos : br - i);
        const auto b = part.find_first_not_of(" \t"), e = part.find_last_not_of(" \t");
        part = b == std::string::npos ? "" : part.substr(b, e - b + 1);
        if (!part.empty()) {
            if (!out.empty()) out += ", ";
            out += part;
        }
        if (br == std::string::npos) break;
        i = br + 1;
    }
    return out;
}

// At least four hexadecimal digits: 0x9 is written U+0009. The buffer has room for the sixteen
// digits a 64-bit long can need.
std::string code_point(long cp) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "U+%04lX", static_cast<unsigned long>(cp));
    return buf;
}

// Text into code page 437 bytes: the first cap of them into out, all of them counted in
// count; false (and why) when it cannot be.
bool encode(const char* what, const std::string& text, char* out, std::size_t cap, std::size_t& count, std::string& why,
            bool import_hints = true) {
    // Counting goes on past cap, so that the callers can tell the full length of a text that does
    // not fit. After a false return, count and out cover only the characters before the refused
    // one.
    count = 0;
    for (std::size_t i = 0; i < text.size();) {
        // next_utf8 moves i past the character; at keeps its first byte, for the byte position
        // (from 1) and for quoting the character in the messages.
        const std::size_t at = i;
        const unsigned char b0 = static_cast<unsigned char>(text[i]);
        int b;
        if (b0 >= 0x20 && b0 < 0x7F) {  // printable ASCII stands for itself
            b = b0;
            ++i;
        } else {
            const long cp = next_utf8(text, i);
            if (cp < 0) {
                why = std::string(what) + " " + quoted(text) + " is not UTF-8 (byte " + std::to_string(at + 1) +
                      (import_hints ? "; --charset names the input's character set when it is another)" : ")");
                return false;
            }
            b = cp437_text_byte(static_cast<char32_t>(cp));
            if (b < 0) {
                const bool control = cp < 32 || (cp >= 127 && cp < 160);
                why = std::string(what) + " " + quoted(text) +
                      (control ? " has a control character, " + code_point(cp)
                               : " has a character that code page 437 has not got: " + quoted(text.substr(at, i - at)) +
                                     " (" + code_point(cp) + ")");
                return false;
            }
        }
        if (count < cap) out[count] = static_cast<char>(b);
        ++count;
    }
    return true;
}

// The text of a field made ready: lines joined (an address), NFC, and with transliterate
// the characters the code page lacks replaced (told in notes). The field's own text when
// nothing changes it.
const std::string& prepared(const char* what, const Field& f, bool address, const ConvertOptions& opt, long line,
                            std::string& buf, std::vector<Problem>& notes) {
    // One look at the bytes: a line break, or a character from U+0300 on (lead bytes from
    // 0xCC), which NFC may change.
    bool lines = false, high = false;
    // U+0300 is CC 80 in UTF-8, while é is C3 A9, and bytes that continue a character go no higher
    // than 0xBF. So Latin text with composed accents does not set high.
    for (const char ch : f.text) {
        const unsigned char b = static_cast<unsigned char>(ch);
        lines = lines || b == '\r' || b == '\n';
        high = high || b >= 0xCC;
    }
    lines = lines && address;
    // The result refers either to the field's own text or to buf, so the caller must keep both
    // alive, and leave buf alone, while it uses the text.
    if (!lines && !high && !opt.transliterate) return f.text;
    buf = lines ? join_lines(f.text) : f.text;
    // Composing comes first because encode gives each character one byte: an e followed by U+0301
    // becomes the single é, which the code page has, and needs no transliteration.
    to_nfc(buf);
    if (opt.transliterate) {
        // transliterate works in place, so the earlier text is copied for the note. That copy
        // already has its lines joined and its accents composed.
        const std::string before = buf;
        if (transliterate(buf))
            notes.push_back({line, std::string(what) + " " + quoted(before) + " transliterated to " + quoted(buf)});
    }
    return buf;
}

// The characters of text (UTF-8, each of them one byte of the code page) that fill n bytes.
std::string first_chars(const std::string& text, std::size_t n) {
    // One character is one byte in the code page, so n counts characters here and the cut never
    // falls inside a UTF-8 sequence. With n = 3, "Zoë B" gives "Zoë", which is four bytes of
    // UTF-8.
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) next_utf8(text, i);
    return text.substr(0, i);
}

// The bytes into a field of size bytes, zero-filled behind them.
void put(char* dst, std::size_t size, const char* bytes, std::size_t n) {
    // At least one zero always follows the text, and clearing the rest leaves no bytes of an
    // earlier value behind. A size of 8 with 10 bytes given takes 7 of them and one zero. The size
    // must not be 0.
    n = std::min(n, size - 1);
    std::memcpy(dst, bytes, n);
    std::memset(dst + n, 0, size - n);
}

// The name or the address into dst (size bytes, the last a terminator).
bool put_field(const char* what, const Field& f, char* dst, std::size_t size, const ConvertOptions& opt,
               long fallback_line, std::vector<Problem>& problems, std::vector<Problem>& notes) {
    // A line of 0 means none was given; the contact's own line then stands in.
    const long line = f.line ? f.line : fallback_line;
    std::string buf;
    // The word in what is more than a label for messages: "address" is what turns on the joining
    // of lines.
    const std::string& text = prepared(what, f, std::strcmp(what, "address") == 0, opt, line, buf, notes);
    // Must hold at least size - 1 bytes, as put copies up to that many from here when a longer
    // text is cut.
    char bytes[64];
    std::size_t count;
    std::string why;
    if (!encode(what, text, bytes, sizeof bytes, count, why, opt.import_hints)) {
        if (!opt.transliterate) {
            std::string near = text;
            char b2[64];
            std::size_t n2;
            std::string w2;
            // A trial on a copy, only to word the message: the suggestion is added when the
            // transliterated text can be encoded whole, and the field is refused either way.
            if (transliterate(near) && encode(what, near, b2, sizeof b2, n2, w2))
                why += (opt.import_hints ? "; --transliterate gives " : "; the nearest it has: ") + quoted(near);
        }
        problems.push_back({line, why});
        return false;
    }
    const std::size_t holds = size - 1;
    if (count > holds) {
        const std::string msg = std::string(what) + " " + quoted(text) + " is " + std::to_string(count) +
                                " bytes; the field holds " + std::to_string(holds);
        if (!opt.truncate) {
            problems.push_back({line, msg});
            return false;
        }
        // The note shows the cut text, but the cutting itself is done by put, which copies no more
        // than size - 1 bytes even though count is larger.
        notes.push_back({line, msg + ": cut to " + quoted(first_chars(text, holds))});
    }
    put(dst, size, bytes, count);
    return true;
}

const char* kind_name(Kind k) {
    switch (k) {
    case Kind::mobile: return "mobile";
    case Kind::home: return "home";
    case Kind::work: return "work";
    case Kind::other: break;
    }
    return "other";
}

// The phone: the first number in phone_order that fits as it is, or compacted.
bool put_phone(const Contact& c, const ConvertOptions& opt, char* dst, std::size_t size, std::vector<Problem>& problems,
               std::vector<Problem>& notes) {
    const std::size_t holds = size - 1;
    // Having no number is no error: the field is just zeroed.
    if (c.phones.empty()) {
        put(dst, size, "", 0);
        return true;
    }
    // Only the first number's reason is kept, since that is the one the contact prefers. It serves
    // both the note when a later number is taken and the problem when none is.
    std::string first_why;
    long first_line = 0;
    bool first = true;
    std::string buf;
    // Notes about the number being tried. They reach notes only if that number is taken, so
    // nothing is told of changes to a number that was passed over.
    std::vector<Problem> mine;
    for (std::size_t k : phone_order(c, opt)) {
        const Phone& ph = c.phones[k];
        const long line = ph.number.line ? ph.number.line : c.line;
        mine.clear();
        const std::string& text = prepared("phone", ph.number, false, opt, line, buf, mine);
        char bytes[64];
        std::size_t count;
        std::string why;
        bool ok = encode("phone", text, bytes, sizeof bytes, count, why, opt.import_hints);
        std::string taken;
        if (ok && count > holds) {
            why = "phone " + quoted(text) + " is " + std::to_string(count) + " bytes; the field holds " + std::to_string(holds);
            ok = false;
            // Groups are kept if they fit and run together only if not. "+1 (555) 010-0199" is 17
            // characters; it becomes "+1 555 010 0199" (15), then "+15550100199" (12). The
            // successful encode leaves bytes and count holding the shorter form for put, and w2 is
            // dropped so that why still speaks of the number as given.
            for (bool no_groups : {false, true}) {
                const std::string shorter = compact_number(text, no_groups);
                std::string w2;
                if (!shorter.empty() && encode("phone", shorter, bytes, sizeof bytes, count, w2) && count <= holds) {
                    mine.push_back({line, "phone " + quoted(text) + " written " + quoted(shorter) + " to fit the field's " +
                                              std::to_string(holds) + " characters"});
                    taken = shorter;
                    ok = true;
                    break;
                }
            }
        }
        if (ok) {
            if (!first)
                notes.push_back({first_line, first_why + "; took the contact's " + std::string(kind_name(ph.kind)) +
                                                 " number " + quoted(taken.empty() ? text : taken) + " instead"});
            notes.insert(notes.end(), mine.begin(), mine.end());
            put(dst, size, bytes, count);
            return true;
        }
        if (first) {
            first_why = why;
            first_line = line;
            first = false;
        }
    }
    // The search for " bytes; " tells a number that was too long from one that could not be
    // encoded. It relies on the wording of the length message above, so the two must change
    // together.
    problems.push_back({first_line, first_why + (c.phones.size() > 1 ? " (and none of the contact's other numbers fits)" : "") +
                                        (opt.truncate && first_why.find(" bytes; ") != std::string::npos
                                             ? "; a phone number is never cut"
                                             : "")});
    return false;
}

} // namespace

// Gives indexes into c.phones, the best first, and leaves the contact itself unchanged.
std::vector<std::size_t> phone_order(const Contact& c, const ConvertOptions& opt) {
    if (c.phones.size() == 1) return {0};
    std::vector<std::size_t> order(c.phones.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Compared from left to right: the asked-for kind outweighs the rank, and the rank outweighs
    // being a mobile. With work asked for, a work number without a preference (0, 1000, 1) goes
    // before a mobile of rank 1 (1, 1, 0); with nothing asked for, the mobile goes first.
    auto key = [&](std::size_t i) {
        const Phone& p = c.phones[i];
        return std::make_tuple(opt.prefer_given && p.kind == opt.prefer ? 0 : 1, p.rank, p.kind == Kind::mobile ? 0 : 1);
    };
    // Stable, so numbers with equal keys stay in the order of the input.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    return order;
}

// Keeps the digits and a leading plus, and turns each run of separators into one space, or nothing
// with no_groups. An empty result means the number cannot be shortened this way, as with letters
// in it or a plus anywhere but at the very start: "(+44) 20" gives "".
std::string compact_number(std::string_view number, bool no_groups) {
    std::string out;
    bool digits = false, gap = false;
    for (std::size_t i = 0; i < number.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(number[i]);
        if (ch >= '0' && ch <= '9') {
            // The space is written only when a digit follows and one came before, so separators at
            // either end leave none: "(020) 7946-" becomes "020 7946".
            if (gap && digits && !no_groups) out += ' ';
            out += static_cast<char>(ch);
            digits = true;
            gap = false;
        } else if (ch == '+' && !digits && out.empty() && !gap) {
            out += '+';
        } else if (ch == ' ' || ch == '.' || ch == '-' || ch == '/' || ch == '(' || ch == ')') {
            gap = true;
        } else if (ch == 0xC2 && i + 1 < number.size() && static_cast<unsigned char>(number[i + 1]) == 0xA0) {
            gap = true;  // a no-break space
            ++i;
        } else {
            return "";
        }
    }
    return digits ? out : "";
}

// For messages: at most 60 characters of the text, with "..." before the closing quote when there
// is more. An escaped character counts as one, so the result can be longer than that.
std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 60;
    std::string out = "\"";
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < shown) {
        const std::size_t at = i;
        const long cp = next_utf8(text, i);
        // The test below 32 also catches the negative value next_utf8 gives for bytes that are not
        // UTF-8, so these are shown as escapes too. A tab is written \x09, and U+0085 is written
        // \xC2\x85.
        if (cp < 32 || cp == 127 || (cp >= 0x80 && cp < 0xA0) || cp == '"' || cp == '\\') {
            if (cp == '"' || cp == '\\') {
                out += '\\';
                out += static_cast<char>(cp);
            } else {
                // Every byte of the character, so that none of a C1 control reaches a terminal.
                for (std::size_t k = at; k < i; ++k) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[k]));
                    out += buf;
                }
            }
        } else {
            out.append(text, at, i - at);
        }
        ++chars;
    }
    if (i < text.size()) out += "...";
    return out + "\"";
}

// False when any field is refused. A refused field keeps what e held before while the others are
// still written, so e is complete only when this returns true.
bool to_entry(const Contact& c, const ConvertOptions& opt, peop& e, std::vector<Problem>& problems,
              std::vector<Problem>& notes) {
    const bool person = !c.name.text.empty();
    // A name that was given but is empty passes here: without an organisation either, the entry
    // gets an empty name.
    if (!c.has_name && c.org.text.empty()) {
        problems.push_back({c.line, "a contact without a name"});
        return false;
    }
    const Field& name = person || c.org.text.empty() ? c.name : c.org;
    bool ok = put_field("name", name, e.name, sizeof e.name, opt, c.line, problems, notes);
    // The call stands before ok so that it runs even after an earlier failure; that way one pass
    // reports the problems of all three fields.
    ok = put_phone(c, opt, e.tele, sizeof e.tele, problems, notes) && ok;
    ok = put_field("address", c.address, e.adre, sizeof e.adre, opt, c.line, problems, notes) && ok;
    return ok;
}

} // namespace exchange
