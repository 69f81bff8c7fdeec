// vCard files read card by card.
#include "vcard.h"

#include <cstdlib>
#include <vector>

#include "decode.h"

namespace exchange {
namespace {

struct Param {
    std::string name;                 // upper case; empty for a bare 2.1 parameter
    std::vector<std::string> values;  // as given, quotes removed
};

struct Property {
    std::string name;  // upper case, without its group
    std::vector<Param> params;
    std::string_view value;
};

// RFC 6868: ^^ is ^, ^' is ", ^n is a line feed.
std::string circumflex(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '^' && i + 1 < v.size() && (v[i + 1] == '^' || v[i + 1] == '\'' || v[i + 1] == 'n' || v[i + 1] == 'N')) {
            const char n = v[i + 1];
            out += n == '^' ? '^' : n == '\'' ? '"' : '\n';
            ++i;
        } else {
            out += v[i];
        }
    }
    return out;
}

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Splits a content line into its name, parameters and value; false when it is not one
// (no colon, or no valid name before it).
bool parse_line(std::string_view line, Property& prop) {
    std::size_t i = 0;
    std::size_t name_from = 0;
    while (i < line.size() && (name_char(line[i]) || line[i] == '.')) {
        if (line[i] == '.') name_from = i + 1;
        ++i;
    }
    if (i == name_from || i == line.size() || (line[i] != ';' && line[i] != ':')) return false;
    prop.name = upper(line.substr(name_from, i - name_from));
    prop.params.clear();
    while (line[i] == ';') {
        ++i;
        Param param;
        std::size_t from = i;
        // The parameter's name, up to "=" when it has one.
        std::size_t j = i;
        while (j < line.size() && name_char(line[j])) ++j;
        if (j < line.size() && line[j] == '=') {
            param.name = upper(line.substr(i, j - i));
            from = j + 1;
        }
        // Its values, separated by commas; quoted ones may hold ; : and ,.
        i = from;
        std::string value;
        bool quoted = false;
        for (;;) {
            if (i == line.size()) return false;
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ',' || c == ';' || c == ':')) {
                param.values.push_back(circumflex(value));
                value.clear();
                if (c != ',') break;
            } else {
                value += c;
            }
            ++i;
        }
        if (param.name.empty()) {
            // A bare 2.1 parameter: ENCODING, CHARSET-less or a TYPE value.
            const std::string v = upper(param.values.empty() ? "" : param.values[0]);
            if (v == "QUOTED-PRINTABLE" || v == "BASE64" || v == "8BIT" || v == "7BIT") param.name = "ENCODING";
            else param.name = "TYPE";
        }
        prop.params.push_back(std::move(param));
    }
    prop.value = line.substr(i + 1);
    return true;
}

const Param* find_param(const Property& prop, std::string_view name) {
    for (const Param& p : prop.params)
        if (p.name == name) return &p;
    return nullptr;
}

std::string param_value(const Property& prop, std::string_view name) {
    const Param* p = find_param(prop, name);
    return p && !p->values.empty() ? p->values[0] : std::string();
}

bool is_qp(const Property& prop) { return upper(param_value(prop, "ENCODING")) == "QUOTED-PRINTABLE"; }

// How preferred a property is: PREF=n gives n, TYPE=pref (or a bare PREF) 1, none 1000.
int preference(const Property& prop) {
    int rank = 1000;
    if (const Param* p = find_param(prop, "PREF"); p && !p->values.empty()) {
        const int n = std::atoi(p->values[0].c_str());
        if (n >= 1 && n <= 100) rank = n;
    }
    for (const Param& p : prop.params)
        if (p.name == "TYPE")
            for (const std::string& v : p.values)
                if (upper(v) == "PREF") rank = std::min(rank, 1);
    return rank;
}

// What one card has gathered so far.
struct Card {
    long begin = 0;
    bool all_escapes = true;  // false for 2.1
    Field fn, n, label;
    Field tel, adr;
    int tel_rank = 1001, adr_rank = 1001;
    std::vector<Problem> problems;
};

// Decodes one property's value into its text parts: ENCODING, escapes and CHARSET. With
// structured, the parts are its components, each with its comma-separated values joined by
// join. False (and a problem) when the value cannot be decoded.
bool decode_value(const Property& prop, const Card& card, long at, bool structured, std::string_view join,
                  std::vector<std::string>& parts, std::vector<Problem>& problems) {
    std::string raw(prop.value);
    const std::string enc = upper(param_value(prop, "ENCODING"));
    if (enc == "QUOTED-PRINTABLE") {
        std::string out;
        if (!qp_decode(raw, out)) {
            problems.push_back({at, prop.name + " has a quoted-printable value with a \"=\" not followed by two hexadecimal digits"});
            return false;
        }
        raw = std::move(out);
    } else if (enc == "BASE64" || enc == "B") {
        std::string out;
        if (!base64_decode(raw, out)) {
            problems.push_back({at, prop.name + " has a base64 value that is not base64"});
            return false;
        }
        raw = std::move(out);
    }
    const std::string charset = param_value(prop, "CHARSET");
    parts.clear();
    std::vector<std::string_view> comps;
    if (structured) comps = split_unescaped(raw, ';');
    else comps.push_back(raw);
    for (std::string_view comp : comps) {
        std::string text;
        if (structured && card.all_escapes) {
            bool first = true;
            for (std::string_view v : split_unescaped(comp, ',')) {
                std::string u = unescape(v, true);
                if (u.empty()) continue;
                if (!first) text += join;
                text += u;
                first = false;
            }
        } else {
            text = unescape(comp, card.all_escapes);
        }
        std::string utf8;
        if (!charset_to_utf8(charset, text, utf8)) {
            problems.push_back({at, prop.name + " is in the character set \"" + charset +
                                        "\", which is not read (UTF-8, US-ASCII, ISO-8859-1, ISO-8859-15, Windows-1252 and IBM437 are)"});
            return false;
        }
        parts.push_back(std::move(utf8));
    }
    return true;
}

void take_property(const Property& prop, long at, Card& card) {
    const std::string& name = prop.name;
    std::vector<std::string> parts;
    if (name == "VERSION") {
        const std::string v(prop.value);
        if (v == "2.1") card.all_escapes = false;
        else if (v != "3.0" && v != "4.0")
            card.problems.push_back({at, "vCard version \"" + v + "\" is not read (2.1, 3.0 and 4.0 are)"});
    } else if (name == "FN") {
        if (card.fn.line == 0 && decode_value(prop, card, at, false, "", parts, card.problems))
            card.fn = {parts[0], at};
    } else if (name == "N") {
        if (card.n.line == 0 && decode_value(prop, card, at, true, " ", parts, card.problems)) {
            // family; given; additional; prefixes; suffixes, put in the order they are said.
            parts.resize(5);
            card.n = {join_nonempty({parts[3], parts[1], parts[2], parts[0], parts[4]}, " "), at};
        }
    } else if (name == "TEL") {
        const int rank = preference(prop);
        if (rank < card.tel_rank && decode_value(prop, card, at, false, "", parts, card.problems)) {
            std::string t = parts[0];
            // A URI value (VALUE=uri, as 4.0 cards have it) loses its tel: scheme.
            if (upper(param_value(prop, "VALUE")) == "URI" && t.size() >= 4 && upper(t.substr(0, 4)) == "TEL:")
                t.erase(0, 4);
            if (!t.empty()) {
                card.tel = {t, at};
                card.tel_rank = rank;
            }
        }
    } else if (name == "ADR") {
        const int rank = preference(prop);
        if (rank < card.adr_rank && decode_value(prop, card, at, true, ", ", parts, card.problems)) {
            std::string a = join_nonempty(parts, ", ");
            if (a.empty()) a = param_value(prop, "LABEL");
            if (!a.empty()) {
                card.adr = {a, at};
                card.adr_rank = rank;
            }
        }
    } else if (name == "LABEL") {
        if (card.label.line == 0 && decode_value(prop, card, at, false, "", parts, card.problems))
            card.label = {parts[0], at};
    }
}

bool is_keyword(std::string_view line, std::string_view want) {
    // "BEGIN:VCARD" and "END:VCARD", in any case, with trailing blanks.
    std::string_view l = line;
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    return l.size() == want.size() && upper(l) == want;
}

bool needed(std::string_view name) {
    return name == "FN" || name == "N" || name == "TEL" || name == "ADR" || name == "LABEL" || name == "VERSION" ||
           name == "BEGIN" || name == "END";
}

} // namespace

bool VcardReader::physical(Line& l) {
    if (have_ahead_) {
        l = std::move(ahead_);
        have_ahead_ = false;
        return true;
    }
    if (!in_.read_line(l.text, value_limit, l.overlong)) return false;
    l.at = in_.line();
    return true;
}

// One content line: a physical line with its folded continuations (lines that begin with
// a space or a tab) and, for a quoted-printable value, the lines that its soft breaks join.
bool VcardReader::logical(Line& l, Problem& p, bool& fatal) {
    fatal = false;
    if (!physical(l)) return false;
    bool qp_checked = false, qp = false;
    for (;;) {
        Line next;
        const bool more = physical(next);
        if (more && !next.text.empty() && (next.text[0] == ' ' || next.text[0] == '\t')) {
            if (l.text.size() + next.text.size() - 1 > value_limit || next.overlong) l.overlong = true;
            else l.text.append(next.text, 1, std::string::npos);
            continue;
        }
        const bool soft_break = !l.overlong && !l.text.empty() && l.text.back() == '=';
        if (soft_break && !qp_checked) {  // only a line ending in "=" needs its parameters
            Property prop;
            qp = parse_line(l.text, prop) && is_qp(prop);
            qp_checked = true;
        }
        if (qp && soft_break) {
            if (!more) {
                p = {l.at, "a quoted-printable value ends in a soft line break at the end of the file"};
                fatal = true;
                return true;
            }
            l.text.pop_back();
            if (l.text.size() + next.text.size() > value_limit || next.overlong) l.overlong = true;
            else l.text += next.text;
            continue;
        }
        if (more) {
            ahead_ = std::move(next);
            have_ahead_ = true;
        }
        return true;
    }
}

Read VcardReader::next(Contact& c, Problem& p) {
    if (pending_next_ < pending_.size()) {
        p = pending_[pending_next_++];
        return Read::problem;
    }
    Line l;
    bool fatal = false;
    // Outside a card: blank lines are passed over; a card begins with BEGIN:VCARD.
    for (;;) {
        if (!logical(l, p, fatal)) return in_.failed() ? (p = {in_.line(), "read error"}, Read::fatal) : Read::end;
        if (fatal) return Read::fatal;
        if (blank(l.text)) continue;
        if (is_keyword(l.text, "BEGIN:VCARD")) break;
        p = {l.at, l.overlong ? "a line outside a card, and longer than " + std::to_string(value_limit) + " bytes"
                              : "a line outside a card: \"" + l.text.substr(0, 60) + "\""};
        return Read::problem;
    }
    Card card;
    card.begin = l.at;
    int depth = 1;
    for (;;) {
        if (!logical(l, p, fatal)) {
            p = {card.begin, in_.failed() ? std::string("read error") : "the card begun here has no END:VCARD"};
            return Read::fatal;
        }
        if (fatal) return Read::fatal;
        if (blank(l.text)) continue;
        if (is_keyword(l.text, "BEGIN:VCARD")) {
            ++depth;
            continue;
        }
        if (is_keyword(l.text, "END:VCARD")) {
            if (--depth == 0) break;
            continue;
        }
        if (depth > 1) continue;  // a card inside the card (2.1 AGENT): not this contact's
        Property prop;
        if (!parse_line(l.text, prop)) {
            if (!l.overlong)
                card.problems.push_back({l.at, "a malformed line (not NAME[;PARAMS]:VALUE): \"" + l.text.substr(0, 60) + "\""});
            else
                card.problems.push_back({l.at, "a malformed line, longer than " + std::to_string(value_limit) + " bytes"});
            continue;
        }
        if (!needed(prop.name)) continue;
        if (l.overlong) {
            card.problems.push_back({l.at, prop.name + " is longer than " + std::to_string(value_limit) + " bytes"});
            continue;
        }
        take_property(prop, l.at, card);
    }
    if (!card.problems.empty()) {
        // The card is left out; its problems are given one by one.
        p = card.problems.front();
        pending_.assign(card.problems.begin() + 1, card.problems.end());
        pending_next_ = 0;
        return Read::problem;
    }
    c = Contact{};
    c.line = card.begin;
    if (card.fn.line && !card.fn.text.empty()) c.name = card.fn;
    else if (card.n.line) c.name = card.n;
    c.has_name = !c.name.text.empty();
    c.phone = card.tel;
    if (card.adr.line) c.address = card.adr;
    else if (card.label.line) c.address = card.label;
    return Read::contact;
}

} // namespace exchange
