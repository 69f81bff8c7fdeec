// vCard files read card by card. A content line is taken apart in place: its name first,
// and its parameters only when the property is one of those used.
#include "vcard.h"

#include <cstdlib>

#include "convert.h"
#include "decode.h"

namespace exchange {
namespace {

char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (up(a[i]) != b[i]) return false;
    return true;
}

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

enum class Prop { other, version, fn, n, org, tel, adr, label };

Prop prop_of(std::string_view name) {
    switch (name.size()) {
    case 1: return up(name[0]) == 'N' ? Prop::n : Prop::other;
    case 2: return iequals(name, "FN") ? Prop::fn : Prop::other;
    case 3:
        if (iequals(name, "TEL")) return Prop::tel;
        if (iequals(name, "ADR")) return Prop::adr;
        if (iequals(name, "ORG")) return Prop::org;
        return Prop::other;
    case 5: return iequals(name, "LABEL") ? Prop::label : Prop::other;
    case 7: return iequals(name, "VERSION") ? Prop::version : Prop::other;
    default: return Prop::other;
    }
}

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

// The name of a content line (without its group) and where its parameters begin; false
// when the line is not NAME[;PARAMS]:VALUE as far as the name goes.
bool line_name(std::string_view line, std::string_view& name, std::size_t& after) {
    std::size_t i = 0, from = 0;
    while (i < line.size() && (name_char(line[i]) || line[i] == '.')) {
        if (line[i] == '.') from = i + 1;
        ++i;
    }
    if (i == from || i == line.size() || (line[i] != ';' && line[i] != ':')) return false;
    name = line.substr(from, i - from);
    after = i;
    return true;
}

// What the parameters of a used property say.
struct Params {
    std::string_view encoding, charset, value_type;
    std::string_view label;  // as written: circumflex() when it is used
    bool has_label = false;
    Kind kind = Kind::other;
    int rank = not_preferred;
    bool fax = false;  // a fax or pager number: tried after every other
};

void type_value(std::string_view v, Params& ps) {
    if (iequals(v, "CELL") || iequals(v, "MOBILE") || iequals(v, "IPHONE")) ps.kind = Kind::mobile;
    else if (iequals(v, "HOME")) ps.kind = Kind::home;
    else if (iequals(v, "WORK")) ps.kind = Kind::work;
    else if (iequals(v, "PREF")) ps.rank = std::min(ps.rank, 1);
    else if (iequals(v, "FAX") || iequals(v, "PAGER")) ps.fax = true;
}

// One value of the parameter pname (empty: a bare 2.1 parameter) into what they say.
void take_param(std::string_view pname, std::string_view v, Params& ps) {
    if (pname.empty()) {
        // A bare 2.1 parameter: an ENCODING or a TYPE value.
        if (iequals(v, "QUOTED-PRINTABLE") || iequals(v, "BASE64") || iequals(v, "8BIT") || iequals(v, "7BIT"))
            ps.encoding = v;
        else
            type_value(v, ps);
    } else if (iequals(pname, "TYPE")) {
        // TYPE="cell,voice" (4.0) lists its values inside the quotes too.
        for (;;) {
            const std::size_t comma = v.find(',');
            type_value(v.substr(0, comma), ps);
            if (comma == std::string_view::npos) break;
            v.remove_prefix(comma + 1);
        }
    } else if (iequals(pname, "ENCODING")) {
        if (ps.encoding.empty()) ps.encoding = v;
    } else if (iequals(pname, "CHARSET")) {
        if (ps.charset.empty()) ps.charset = v;
    } else if (iequals(pname, "VALUE")) {
        ps.value_type = v;
    } else if (iequals(pname, "PREF")) {
        const int n = std::atoi(std::string(v).c_str());
        if (n >= 1 && n <= 100) ps.rank = std::min(ps.rank, n);
    } else if (iequals(pname, "LABEL")) {
        if (!ps.has_label) ps.label = v;
        ps.has_label = true;
    }
}

// The parameter value at line[i] into v: quoted (and then it may hold ; : and ,), or up to
// the next ',', ';' or ':'. i is left behind it; false when the line ends first.
bool param_value(std::string_view line, std::size_t& i, std::string_view& v) {
    if (i < line.size() && line[i] == '"') {
        const std::size_t from = ++i;
        while (i < line.size() && line[i] != '"') ++i;
        if (i == line.size()) return false;
        v = line.substr(from, i - from);
        ++i;  // the closing quote
        return i < line.size();
    }
    const std::size_t from = i;
    while (i < line.size() && line[i] != ',' && line[i] != ';' && line[i] != ':') ++i;
    if (i == line.size()) return false;
    v = line.substr(from, i - from);
    return true;
}

// The parameters from line[i] (at a ';' or the ':'); the value's start in value. False when
// the line ends inside them.
bool parse_params(std::string_view line, std::size_t i, Params& ps, std::string_view& value) {
    while (line[i] == ';') {
        ++i;
        std::size_t j = i;
        while (j < line.size() && name_char(line[j])) ++j;
        std::string_view pname;
        if (j < line.size() && line[j] == '=') {
            pname = line.substr(i, j - i);
            i = j + 1;
        }
        // Its values, separated by commas.
        for (;;) {
            std::string_view v;
            if (!param_value(line, i, v)) return false;
            take_param(pname, v, ps);
            if (line[i] != ',') break;
            ++i;
        }
    }
    value = line.substr(i + 1);
    return true;
}

bool is_qp(const Params& ps) { return iequals(ps.encoding, "QUOTED-PRINTABLE"); }

// The value with its ENCODING undone into raw (quoted-printable and base64 into
// card.scratch); false (and a problem) when it is not in that encoding.
bool transfer_decoded(std::string_view name, std::string_view value, const Params& ps, VcardReader::Card& card,
                      long at, std::string_view& raw) {
    raw = value;
    if (ps.encoding.empty()) return true;
    std::string& out = card.scratch;
    if (is_qp(ps)) {
        if (!qp_decode(value, out)) {
            card.problems.push_back({at, upper(name) +
                                             " has a quoted-printable value with a \"=\" not followed by two hexadecimal digits"});
            return false;
        }
        raw = out;
    } else if (iequals(ps.encoding, "BASE64") || iequals(ps.encoding, "B")) {
        if (!base64_decode(value, out)) {
            card.problems.push_back({at, upper(name) + " has a base64 value that is not base64"});
            return false;
        }
        raw = out;
    }
    return true;
}

// The text of raw into card.parts[0] to [card.nparts - 1], its escapes undone (in 2.1 only
// "\;"). With structured, the parts are its components (split at each ';'), each with its
// comma-separated values (3.0 and 4.0) joined by join. One pass, into strings that keep
// their memory from card to card.
void split_parts(std::string_view raw, bool structured, std::string_view join, VcardReader::Card& card) {
    std::vector<std::string>& parts = card.parts;
    std::size_t n = 0;
    auto next_part = [&]() -> std::string& {
        if (n == parts.size()) parts.emplace_back();
        std::string& p = parts[n++];
        p.clear();
        return p;
    };
    std::string* part = &next_part();
    const bool all = card.all_escapes;
    bool pending = false;  // a value ended with a comma: join goes before the next one
    auto put = [&](char ch) {
        if (pending) {
            *part += join;
            pending = false;
        }
        *part += ch;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A run of ordinary characters goes in whole.
        std::size_t j = i;
        while (j < raw.size() && raw[j] != '\\' && raw[j] != ';' && raw[j] != ',') ++j;
        if (j > i) {
            if (pending) {
                *part += join;
                pending = false;
            }
            part->append(raw.data() + i, j - i);
            if (j == raw.size()) break;
            i = j;
        }
        const char ch = raw[i];
        if (ch == '\\' && i + 1 < raw.size()) {
            const char e = raw[i + 1];
            if (e == ';' || (all && (e == '\\' || e == ','))) {
                put(e);
                ++i;
            } else if (all && (e == 'n' || e == 'N')) {
                put('\n');
                ++i;
            } else {
                put(ch);
            }
        } else if (structured && ch == ';') {
            part = &next_part();
            pending = false;
        } else if (structured && all && ch == ',') {
            pending = !part->empty();
        } else {
            put(ch);
        }
    }
    card.nparts = n;
}

// The parts made UTF-8 from the value's CHARSET; false (and a problem) for a character set
// that is not read.
bool parts_in_utf8(std::string_view name, const Params& ps, VcardReader::Card& card, long at) {
    if (ps.charset.empty() || iequals(ps.charset, "UTF-8") || iequals(ps.charset, "US-ASCII")) return true;
    for (std::size_t k = 0; k < card.nparts; ++k) {
        if (!charset_to_utf8(ps.charset, card.parts[k], card.scratch)) {
            card.problems.push_back({at, upper(name) + " is in the character set " + quoted(ps.charset) +
                                             ", which is not read (UTF-8, US-ASCII, ISO-8859-1, ISO-8859-15, "
                                             "Windows-1252 and IBM437 are)"});
            return false;
        }
        card.parts[k].swap(card.scratch);
    }
    return true;
}

// Decodes one property's value into its text parts (card.parts[0] to [card.nparts - 1]):
// ENCODING, escapes and CHARSET. False (and a problem) when the value cannot be decoded.
bool decode_value(std::string_view name, std::string_view value, const Params& ps, VcardReader::Card& card, long at,
                  bool structured, std::string_view join) {
    std::string_view raw;
    if (!transfer_decoded(name, value, ps, card, at, raw)) return false;
    split_parts(raw, structured, join, card);
    return parts_in_utf8(name, ps, card, at);
}

// The components of a structured value that are not empty, with ", " between, into out.
void join_parts(const VcardReader::Card& card, std::string& out) {
    out.clear();
    for (std::size_t k = 0; k < card.nparts; ++k) {
        if (card.parts[k].empty()) continue;
        if (!out.empty()) out += ", ";
        out += card.parts[k];
    }
}

// A content line of a property that is used, its parameters taken apart.
struct Property {
    std::string_view name;  // as written, without its group
    std::string_view line;  // the whole content line
    std::size_t after;      // where its parameters begin in line
    long at;                // its line in the input
    Params ps;
    std::string_view value;

    // The value decoded into card.parts (decode_value).
    bool decode(VcardReader::Card& card, bool structured, std::string_view join) const {
        return decode_value(name, value, ps, card, at, structured, join);
    }
};

void take_version(const Property& pr, VcardReader::Card& card) {
    if (pr.value == "2.1") card.all_escapes = false;
    else if (pr.value != "3.0" && pr.value != "4.0")
        card.problems.push_back({pr.at, "vCard version " + quoted(pr.value) + " is not read (2.1, 3.0 and 4.0 are)"});
}

// The first FN, even an empty one.
void take_fn(const Property& pr, VcardReader::Card& card) {
    if (card.has_fn || !pr.decode(card, false, "")) return;
    card.fn.text.swap(card.parts[0]);
    card.fn.line = pr.at;
    card.has_fn = true;
}

// N is needed only when FN is empty or missing: the first one is kept as it stands until
// the card's end.
void keep_n(const Property& pr, VcardReader::Card& card) {
    if (card.has_n) return;
    card.n_line.assign(pr.line);
    card.n_after = pr.after;
    card.n.line = pr.at;
    card.has_n = true;
}

// The organisation's name; its units (after a ;) are not.
void take_org(const Property& pr, VcardReader::Card& card, Contact& c) {
    if (c.org.line != 0 || !pr.decode(card, true, " ") || card.parts[0].empty()) return;
    c.org.text.swap(card.parts[0]);
    c.org.line = pr.at;
}

void take_tel(const Property& pr, VcardReader::Card& card, Contact& c) {
    if (!pr.decode(card, false, "")) return;
    std::string& t = card.parts[0];
    // A URI value (VALUE=uri, as 4.0 cards have it) loses its tel: scheme.
    if (iequals(pr.ps.value_type, "URI") && t.size() >= 4 && iequals(std::string_view(t).substr(0, 4), "TEL:"))
        t.erase(0, 4);
    c.add_phone(std::move(t), pr.at, pr.ps.kind, pr.ps.fax ? not_preferred + 1 : pr.ps.rank);
}

// An address: its components joined, else its LABEL parameter; the contact keeps the best.
void take_adr(const Property& pr, VcardReader::Card& card, Contact& c) {
    if (!pr.decode(card, true, ", ")) return;
    std::string& a = card.scratch;
    join_parts(card, a);
    if (a.empty() && pr.ps.has_label) a = circumflex(pr.ps.label);
    c.offer_address(a, pr.at, pr.ps.kind, pr.ps.rank);
}

// The first LABEL property: the address when the card has no ADR.
void take_label(const Property& pr, VcardReader::Card& card) {
    if (card.label.line != 0 || !pr.decode(card, false, "")) return;
    card.label.text.swap(card.parts[0]);
    card.label.line = pr.at;
}

void take_property(Prop prop, Property& pr, VcardReader::Card& card, Contact& c) {
    if (!parse_params(pr.line, pr.after, pr.ps, pr.value)) {
        card.problems.push_back({pr.at, "a malformed line (a parameter without its end): " + quoted(pr.line.substr(0, 60))});
        return;
    }
    switch (prop) {
    case Prop::version: take_version(pr, card); break;
    case Prop::fn: take_fn(pr, card); break;
    case Prop::n: keep_n(pr, card); break;
    case Prop::org: take_org(pr, card, c); break;
    case Prop::tel: take_tel(pr, card, c); break;
    case Prop::adr: take_adr(pr, card, c); break;
    case Prop::label: take_label(pr, card); break;
    case Prop::other: break;
    }
}

bool is_keyword(std::string_view line, std::string_view want) {
    // "BEGIN:VCARD" and "END:VCARD", in any case, with trailing blanks.
    std::string_view l = line;
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    return iequals(l, want);
}

// Whether a line ending in "=" is a quoted-printable value, whose soft break joins the next.
bool qp_line(std::string_view line) {
    std::string_view name;
    std::size_t after;
    if (!line_name(line, name, after)) return false;
    Params ps;
    std::string_view value;
    return parse_params(line, after, ps, value) && is_qp(ps);
}

// The contact's name: FN, else N put together, else an empty FN or N; null when the card
// has neither.
Field* name_of(VcardReader::Card& card) {
    if (card.has_fn && !card.fn.text.empty()) return &card.fn;
    if (card.has_n && !card.n.text.empty()) return &card.n;
    if (card.has_fn) return &card.fn;
    if (card.has_n) return &card.n;
    return nullptr;
}

} // namespace

// One content line into line_: a physical line with its folded continuations (lines that
// begin with a space or a tab) and, for a quoted-printable value, the lines that its soft
// breaks join.
bool VcardReader::logical(Problem& p, bool& fatal) {
    fatal = false;
    if (!in_.read_line(line_, value_limit, overlong_)) return false;
    at_ = in_.line();
    bool qp_checked = false, qp = false;
    bool more_overlong = false;
    for (;;) {
        const int c = in_.peek();
        if (c == ' ' || c == '\t') {
            in_.read_line(next_, value_limit, more_overlong);
            if (line_.size() + next_.size() - 1 > value_limit || more_overlong) overlong_ = true;
            else line_.append(next_, 1, std::string::npos);
            continue;
        }
        const bool soft_break = !overlong_ && !line_.empty() && line_.back() == '=';
        if (soft_break && !qp_checked) {  // only a line ending in "=" needs its parameters
            qp = qp_line(line_);
            qp_checked = true;
        }
        if (qp && soft_break) {
            if (!in_.read_line(next_, value_limit, more_overlong)) {
                p = {at_, "a quoted-printable value ends in a soft line break at the end of the file"};
                fatal = true;
                return true;
            }
            line_.pop_back();
            if (line_.size() + next_.size() > value_limit || more_overlong) overlong_ = true;
            else line_ += next_;
            continue;
        }
        return true;
    }
}

Read VcardReader::to_card(Problem& p) {
    bool fatal = false;
    for (;;) {
        if (!logical(p, fatal)) return end_of_input(in_, in_.line(), p);
        if (fatal) return Read::fatal;
        if (blank(line_)) continue;
        if (is_keyword(line_, "BEGIN:VCARD")) return Read::contact;
        p = {at_, overlong_ ? "a line outside a card, and longer than " + std::to_string(value_limit) + " bytes"
                            : "a line outside a card: " + quoted(line_)};
        return Read::problem;
    }
}

void VcardReader::start_card(Contact& c) {
    Card& card = card_;
    card.begin = at_;
    card.all_escapes = true;
    card.fn.text.clear();
    card.fn.line = card.n.line = card.label.line = 0;
    card.n.text.clear();
    card.label.text.clear();
    card.has_fn = card.has_n = false;
    card.problems.clear();
    c.clear();
    c.line = at_;
}

Read VcardReader::read_card(Contact& c, Problem& p) {
    bool fatal = false;
    int depth = 1;
    for (;;) {
        if (!logical(p, fatal)) {
            p = {card_.begin, in_.failed() ? std::string("read error") : "the card begun here has no END:VCARD"};
            return Read::fatal;
        }
        if (fatal) return Read::fatal;
        if (line_.empty()) continue;
        const char first = up(line_[0]);
        if (first == 'B' && is_keyword(line_, "BEGIN:VCARD")) {
            ++depth;
        } else if (first == 'E' && is_keyword(line_, "END:VCARD")) {
            if (--depth == 0) return Read::contact;
        } else if (depth == 1) {  // deeper: a card inside the card (2.1 AGENT), not this contact's
            content_line(c);
        }
    }
}

void VcardReader::content_line(Contact& c) {
    Property pr{};
    if (!line_name(line_, pr.name, pr.after)) {
        if (blank(line_)) return;
        if (!overlong_) card_.problems.push_back({at_, "a malformed line (not NAME[;PARAMS]:VALUE): " + quoted(line_)});
        else card_.problems.push_back({at_, "a malformed line, longer than " + std::to_string(value_limit) + " bytes"});
        return;
    }
    const Prop prop = prop_of(pr.name);
    if (prop == Prop::other) return;
    if (overlong_) {
        card_.problems.push_back({at_, upper(pr.name) + " is longer than " + std::to_string(value_limit) + " bytes"});
        return;
    }
    pr.line = line_;
    pr.at = at_;
    take_property(prop, pr, card_, c);
}

// N: family; given; additional; prefixes; suffixes, put in the order they are said.
void VcardReader::name_from_n() {
    Card& card = card_;
    Params ps;
    std::string_view value;
    if (!parse_params(card.n_line, card.n_after, ps, value) || !decode_value("N", value, ps, card, card.n.line, true, " "))
        return;
    card.parts.resize(std::max<std::size_t>(card.parts.size(), 5));
    for (std::size_t k = card.nparts; k < 5; ++k) card.parts[k].clear();
    const std::vector<std::string>& ps5 = card.parts;
    card.n.text = join_nonempty({ps5[3], ps5[1], ps5[2], ps5[0], ps5[4]}, " ");
}

Read VcardReader::next(Contact& c, Problem& p) {
    if (pending_next_ < pending_.size()) {
        p = pending_[pending_next_++];
        return Read::problem;
    }
    // Outside a card: blank lines are passed over; a card begins with BEGIN:VCARD.
    if (const Read r = to_card(p); r != Read::contact) return r;
    start_card(c);
    if (const Read r = read_card(c, p); r != Read::contact) return r;
    Card& card = card_;
    if (card.has_n && (!card.has_fn || card.fn.text.empty())) name_from_n();
    if (!card.problems.empty()) {
        // The card is left out; its problems are given one by one.
        p = card.problems.front();
        pending_.assign(card.problems.begin() + 1, card.problems.end());
        pending_next_ = 0;
        return Read::problem;
    }
    if (Field* name = name_of(card)) {
        c.name.text.swap(name->text);
        c.name.line = name->line;
    }
    c.has_name = card.has_fn || card.has_n;
    if (c.address.line == 0 && card.label.line) {
        c.address.text.swap(card.label.text);
        c.address.line = card.label.line;
    }
    return Read::contact;
}

} // namespace exchange
