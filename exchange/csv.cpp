// CSV files read record by record, keeping only the fields of the columns wanted, so that
// neither a very wide record nor a very long file takes memory.
#include "csv.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>

#include "decode.h"

namespace exchange {
namespace {

// A header in lower case, '_' and '-' as spaces, runs of blanks as one space, trimmed.
std::string normal(std::string_view heading) {
    // The later matching relies on this form: "Phone 1 - Value" becomes "phone 1 value", so the
    // lists below hold no hyphens, underscores or capitals. A slash is kept, as in
    // "country/region".
    std::string h;
    for (char c : heading) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '_' || c == '-' || c == '\t') c = ' ';
        // Drops leading blanks and all but the first of a run, so that at most one blank is left
        // at the end for the loop below.
        if (c == ' ' && (h.empty() || h.back() == ' ')) continue;
        h += c;
    }
    while (!h.empty() && h.back() == ' ') h.pop_back();
    return h;
}

// The number of a group is its place in groups. Names are only appended, so a number given out
// stays valid, and Record is sized by how many there are.
int group_number(std::vector<std::string>& groups, const std::string& key) {
    const auto it = std::find(groups.begin(), groups.end(), key);
    if (it != groups.end()) return static_cast<int>(it - groups.begin());
    groups.push_back(key);
    return static_cast<int>(groups.size() - 1);
}

// The part of an address a word names: PO box 0, extended 1, street 2-4, city 5, region 6,
// postcode 7, country 8; -1 for none.
int address_part(const std::string& w) {
    // w must already be in the form normal() gives. The result indexes Group::part, which has nine
    // places, and its order is the order in which assemble joins the parts.
    if (w == "po box" || w == "address po box" || w == "pobox") return 0;
    if (w == "extended address" || w == "extended") return 1;
    if (w == "street" || w == "address" || w == "street address" || w == "address 1" || w == "address line 1") return 2;
    if (w == "street 2" || w == "address 2" || w == "address line 2") return 3;
    if (w == "street 3" || w == "address 3" || w == "address line 3") return 4;
    if (w == "city" || w == "locality" || w == "town") return 5;
    if (w == "state" || w == "region" || w == "province" || w == "county") return 6;
    if (w == "postal code" || w == "zip" || w == "zipcode" || w == "zip code" || w == "postcode") return 7;
    if (w == "country" || w == "country/region" || w == "country region") return 8;
    return -1;
}

// "other" needs no line of its own, as it ends in Kind::other like any word not listed here.
Kind kind_word(std::string_view w) {
    if (w == "home") return Kind::home;
    if (w == "work" || w == "business") return Kind::work;
    return Kind::other;
}

// Google's "Phone 1 - Value" and "Address 1 - City": the thing, its number, the rest.
bool numbered(const std::string& h, std::string_view thing, std::string& number, std::string& rest) {
    // The size test comes first, so that h[thing.size()] lies within h.
    if (h.size() <= thing.size() + 1 || h.compare(0, thing.size(), thing) != 0 || h[thing.size()] != ' ') return false;
    std::size_t i = thing.size() + 1, j = i;
    while (j < h.size() && h[j] >= '0' && h[j] <= '9') ++j;
    // At least one digit and a blank after it are needed: "phone 1 value" gives "1" and "value",
    // but "phone number" and a bare "phone 1" are refused.
    if (j == i || j == h.size() || h[j] != ' ') return false;
    number = h.substr(i, j - i);
    rest = h.substr(j + 1);
    return true;
}

// Google writes several numbers (or addresses) of one kind in one field, " ::: " between;
// other columns hold one value.
std::vector<std::string_view> values_of(std::string_view v, bool several = true) {
    // The views point into the caller's text, which must outlive them. The result has at least one
    // item, even for an empty text, so callers may take [0].
    if (!several) return {v};
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t at = v.find(" ::: ");
        out.push_back(v.substr(0, at));
        if (at == std::string_view::npos) return out;
        // Five is the length of " ::: ": for "12 ::: 34" the first item is "12" and the search
        // goes on at "34".
        v.remove_prefix(at + 5);
    }
}

// A Google type ("* Mobile", "Home", "Work Fax"): its kind, preference and whether it is a
// fax or pager.
void type_of(std::string_view t, Kind& kind, int& rank) {
    // Both results are set whatever the text, so an empty type means an ordinary number of kind
    // other.
    kind = Kind::other;
    rank = not_preferred;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    if (!t.empty() && t.front() == '*') {
        rank = 1;
        t.remove_prefix(1);
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    }
    const std::string w = normal(t);
    if (w == "mobile" || w == "cell" || w == "iphone") kind = Kind::mobile;
    else if (w == "home") kind = Kind::home;
    else if (w == "work" || w == "business") kind = Kind::work;
    // Set last, so that a fax ranks behind the ordinary numbers even when starred: "* Work Fax"
    // gets not_preferred + 1 instead of 1, and its kind stays other because only the exact word
    // "work" counts.
    if (w.find("fax") != std::string::npos || w == "pager") rank = not_preferred + 1;
}

// The headers that name a column whole, and what it holds.
constexpr std::string_view names[] = {"name", "full name", "fn", "display name", "formatted name", "contact name"};
constexpr std::string_view firsts[] = {"first name", "given name", "firstname"};
constexpr std::string_view middles[] = {"middle name", "additional name", "additional names"};
constexpr std::string_view lasts[] = {"last name", "family name", "surname", "lastname"};
constexpr std::string_view prefixes[] = {"name prefix", "title", "prefix"};
constexpr std::string_view suffixes[] = {"name suffix", "suffix"};
constexpr std::string_view orgs[] = {"organization", "organisation", "company", "organization name",
                                     "organisation name", "company name", "organization 1 name"};
constexpr std::string_view primaries[] = {"primary phone"};
constexpr std::string_view others[] = {"phone", "tel", "telephone", "phone number", "other phone", "car phone",
                                       "callback", "radio phone", "assistant's phone", "isdn", "tty/tdd phone",
                                       "telex"};
constexpr std::string_view mobiles[] = {"mobile", "mobile phone", "cell", "cell phone", "mobile number",
                                        "cellular number", "cellphone"};
constexpr std::string_view homes[] = {"home phone", "home phone 2", "home telephone"};
constexpr std::string_view works[] = {"work phone", "business phone", "business phone 2", "company main phone",
                                      "work telephone"};
constexpr std::string_view faxes[] = {"pager", "pager number", "business fax", "home fax", "other fax",
                                      "fax number", "fax"};
constexpr std::string_view addresses[] = {"address", "postal address", "street address", "label",
                                          "mailing address", "work address formatted"};

// A row of the table that named_column searches: the headings, and what a column under one of them
// gets. A row that leaves out kind and rank gets an ordinary number of kind other.
struct Naming {
    std::span<const std::string_view> headers;
    Role role;
    Kind kind = Kind::other;
    int rank = not_preferred;
};
// The ranks agree with those of type_of: 1 for the primary phone, as for a starred type, and
// not_preferred + 1 for faxes and pagers.
constexpr Naming namings[] = {
    {names, Role::name},
    {firsts, Role::first},
    {middles, Role::middle},
    {lasts, Role::last},
    {prefixes, Role::prefix},
    {suffixes, Role::suffix},
    {orgs, Role::org},
    {primaries, Role::phone, Kind::other, 1},
    {others, Role::phone},
    {mobiles, Role::phone, Kind::mobile},
    {homes, Role::phone, Kind::home},
    {works, Role::phone, Kind::work},
    {faxes, Role::phone, Kind::other, not_preferred + 1},
    {addresses, Role::address},
};

// A header (normal()) that names its column whole: its column into col, or false.
bool named_column(const std::string& h, Column& col) {
    // Only a whole heading matches, not a part of one, and col is left untouched when none does.
    for (const Naming& n : namings) {
        if (std::find(n.headers.begin(), n.headers.end(), h) == n.headers.end()) continue;
        col.role = n.role;
        col.kind = n.kind;
        col.rank = n.rank;
        return true;
    }
    return false;
}

// Google's numbered columns ("Phone 1 - Type", "Address 2 - City"): the column, one left out
// (Column{}) for another thing of a group, or nothing for a header not numbered so.
std::optional<Column> numbered_column(const std::string& h, std::vector<std::string>& groups) {
    std::string number, rest;
    Column col;
    // Only these columns are split at " ::: "; under other headings the mark stays part of the
    // value.
    col.several = true;
    if (numbered(h, "phone", number, rest)) {
        // The key includes the word, so "phone 1" and "address 1" are different groups although
        // their numbers are equal. The type and value columns of one number meet in the same
        // group, in whichever order they stand.
        col.group = group_number(groups, "phone " + number);
        if (rest == "type" || rest == "label") col.role = Role::phone_type;
        else if (rest == "value") col.role = Role::phone_value;
        else return Column{};
        return col;
    }
    if (numbered(h, "address", number, rest)) {
        col.group = group_number(groups, "address " + number);
        if (rest == "type" || rest == "label") {
            col.role = Role::address_type;
        } else if (rest == "formatted") {
            col.role = Role::address;
        } else {
            col.part = address_part(rest);
            // An unknown part is returned as a skipped column rather than nullopt, which would let
            // column_of go on looking for another meaning.
            if (col.part < 0) return Column{};
            col.role = Role::address_part;
        }
        return col;
    }
    return std::nullopt;
}

// Outlook's "Home Street", "Business City", "Other Country/Region" and Thunderbird's
// "Home Address 2", "Work ZipCode", each kind an address group; or a part without a group
// ("City"). Its column into col, or false.
bool address_part_column(const std::string& h, std::vector<std::string>& groups, Column& col) {
    // Without a space, word is the whole heading, and the test for npos below keeps a bare "home"
    // from being taken as a kind with a part after it.
    const std::size_t space = h.find(' ');
    const std::string word = h.substr(0, space);
    if (space != std::string::npos && (word == "home" || word == "business" || word == "work" || word == "other")) {
        if (const int part = address_part(h.substr(space + 1)); part >= 0) {
            // "business" and "work" share one group, so "Business Street" and "Work City" end up
            // in one address. "Home Street" gives group "home", part 2 and Kind::home.
            col.group = group_number(groups, word == "business" ? "work" : word);
            col.part = part;
            col.role = Role::address_part;
            col.kind = kind_word(word);
            return true;
        }
    }
    // Reached too by headings with a space whose first word is no kind, such as "postal code". All
    // these parts share the group with the empty name, so that they are joined into one address.
    if (const int part = address_part(h); part >= 0 && h != "address") {
        col.group = group_number(groups, "");
        col.part = part;
        col.role = Role::address_part;
        return true;
    }
    return false;
}

} // namespace

// heading may be written in any case. groups collects the group names over all the columns of one
// header, so the same vector must be passed for each of them.
Column column_of(std::string_view heading, std::vector<std::string>& groups) {
    const std::string h = normal(heading);
    Column col;
    // Tried first, because "address" and "street address" are also words for a street: here they
    // are taken as a whole address.
    if (named_column(h, col)) return col;
    // A Column{} inside the optional ends the search as well: the heading was numbered, but what
    // it holds is not used.
    if (std::optional<Column> numbered_col = numbered_column(h, groups)) return *numbered_col;
    if (address_part_column(h, groups, col)) return col;
    return Column{};
}

// Names must be in lower case and without blanks. "name,,phone" gives three columns, the middle
// one skipped; an empty list gives one skipped column. On false, columns holds the items read
// before the unknown one.
bool parse_columns(std::string_view list, std::vector<Column>& columns) {
    columns.clear();
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        Column col;
        if (item.empty() || item == "-") col.role = Role::skip;
        else if (item == "name") col.role = Role::name;
        else if (item == "phone") col.role = Role::phone;
        else if (item == "address") col.role = Role::address;
        else return false;
        columns.push_back(col);
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// Fields are read through here so that line_ stays right. A CR before a line feed is not counted,
// since the line feed will be: CR LF is one line, as is either alone. The end of the input is -1.
int CsvReader::get() {
    const int c = in_.get();
    if (c == '\n' || (c == '\r' && in_.peek() != '\n')) ++line_;
    return c;
}

int CsvReader::peek() { return in_.peek(); }

// Appends to keep and only ever sets the three flags, so the caller must clear them beforehand.
// The separator or line break that ends the field is consumed, leaving the input at the start of
// the next field or record.
CsvReader::End CsvReader::field(std::string* keep, bool& overlong, bool& bad_quote, Problem& p, bool& fatal) {
    auto add = [&](int c) {
        if (!keep) return;
        // Bytes past the limit are dropped but still read, so the end of the field is found. With
        // keep null nothing is stored and overlong is not set: a skipped column may be of any
        // length.
        if (keep->size() < value_limit) *keep += static_cast<char>(c);
        else overlong = true;
    };
    auto separator = [&](int c) { return c == sep_; };
    // In a file separated by tabs a tab is no blank; otherwise the empty field between two tabs
    // would be swallowed.
    auto blank_char = [&](int c) { return (c == ' ' || c == '\t') && c != sep_; };
    int c = get();
    while (blank_char(c)) c = get();
    if (c == '"') {
        // Kept for the message, since a missing closing quote is noticed only at the end of the
        // input, perhaps many lines further on.
        const long from = line_;
        for (;;) {
            c = get();
            if (c == -1) {
                p = {from, "a quoted field begun here has no closing quote"};
                fatal = true;
                return End::input;
            }
            if (c == '"') {
                // Of two quotes the second is consumed and one is added, so "a""b" in quotes gives
                // a"b. A single quote closes the field.
                if (peek() != '"') break;
                get();
            }
            add(c);
        }
        c = get();
        while (blank_char(c)) c = get();
        if (!separator(c) && c != '\r' && c != '\n' && c != -1) {
            // Something follows the closing quote, as in "a"b. This is not fatal here: read_record
            // turns it into a problem of the record, while read_header gives up on it.
            bad_quote = true;
            while (c != -1 && c != '\n') c = get();  // the rest of the line is passed over
            return c == -1 ? End::input : End::record;
        }
    } else {
        // A quote that is not the first character of a field is ordinary text here, as in 5" pipe.
        while (!separator(c) && c != '\r' && c != '\n' && c != -1) {
            add(c);
            c = get();
        }
        if (keep)
            while (!keep->empty() && blank_char(static_cast<unsigned char>(keep->back()))) keep->pop_back();
    }
    if (separator(c)) return End::field;
    if (c == -1) return End::input;
    // Takes the line feed of a CR LF too, or it would be read as an empty record of its own.
    if (c == '\r' && peek() == '\n') get();
    return End::record;
}

Read CsvReader::read_header(Problem& p) {
    const long at = line_;
    columns_.clear();
    groups_.clear();
    std::string heading;
    bool overlong = false, bad_quote = false, fatal = false;
    bool any = false;
    for (;;) {
        // field() appends, so the previous heading has to go first.
        heading.clear();
        const End e = field(&heading, overlong, bad_quote, p, fatal);
        if (fatal) return Read::fatal;
        if (bad_quote) {
            p = {at, "the header row has a quoted field that goes on after its closing quote"};
            return Read::fatal;
        }
        // Only the first 64 bytes are compared, which also bounds the work for a huge heading.
        const Column col = column_of(std::string_view(heading).substr(0, 64), groups_);
        // Skipped columns are stored as well, because a column's place in columns_ is its field's
        // place in each record.
        columns_.push_back(col);
        // A first name, a last name or an organisation is enough, but a middle name, prefix or
        // suffix alone is not.
        any = any || col.role == Role::name || col.role == Role::first || col.role == Role::last || col.role == Role::org;
        if (e != End::field) break;
    }
    if (!any) {
        p = {at, std::string("the first row names no name column (such as name, phone, address)") +
                     (sep_ == ',' ? "" : sep_ == ';' ? " in its fields separated by \";\"" : " in its fields separated by tabs") +
                     "; a file without a header needs --columns"};
        return Read::fatal;
    }
    return Read::contact;
}

// The separator of the file: of comma, semicolon and tab, the one the first row has most
// of outside quotes (a comma when none).
static char separator_of(std::string_view first) {
    // Outside quotes, name;"a,b";phone has two semicolons and no comma, so the semicolon wins. A
    // doubled quote flips the state twice and changes nothing.
    std::size_t commas = 0, semis = 0, tabs = 0;
    bool quoted = false;
    for (char ch : first) {
        if (ch == '"') quoted = !quoted;
        else if (!quoted && (ch == '\n' || ch == '\r')) break;
        else if (!quoted && ch == ',') ++commas;
        else if (!quoted && ch == ';') ++semis;
        else if (!quoted && ch == '\t') ++tabs;
    }
    // On a tie the comma comes before both others, and the semicolon before the tab.
    if (semis > commas && semis >= tabs) return ';';
    if (tabs > commas && tabs > semis) return '\t';
    return ',';
}

// What the used columns of one record come to before the contact is made of them.
struct CsvReader::Record {
    // A group of Google's numbered columns, an Outlook or Thunderbird address, or (the last)
    // the address parts of no group.
    struct Group {
        // part is indexed by Column::part. An at of 0 means that no column has given the address a
        // line yet.
        std::string part[9], whole, type;
        long at = 0;
        Kind kind = Kind::other;
        int rank = not_preferred;
        bool any = false;  // it has an address
    };
    std::string name_parts[5];  // prefix, first, middle, last, suffix
    std::vector<Group> groups;
    // Put aside until every column has been taken, because the column with their type may stand
    // after them.
    std::vector<std::size_t> phone_values;  // the columns of groups' numbers

    // The one group more is for columns whose group is -1, so group_of has something to return
    // even when the header named no groups.
    explicit Record(std::size_t n) : groups(n + 1) {}
    Group& group_of(const Column& col) {
        return groups[col.group >= 0 ? static_cast<std::size_t>(col.group) : groups.size() - 1];
    }
};

// Column k of the record into the contact, or into the record where it takes more columns.
void CsvReader::take_column(std::size_t k, Contact& c, Record& r) {
    const Column& col = columns_[k];
    const std::string& v = values_[k];
    const long at = lines_[k];
    // An empty field changes nothing, so it can't replace a value that an earlier column gave.
    if (v.empty()) return;
    Record::Group& g = r.group_of(col);
    switch (col.role) {
    case Role::name:
        // The first column with a name wins, and the same goes for the organisation; of the name
        // parts below, the last one filled is kept.
        if (c.name.text.empty()) c.name = {v, at};
        break;
    case Role::prefix: r.name_parts[0] = v; break;
    case Role::first: r.name_parts[1] = v; break;
    case Role::middle: r.name_parts[2] = v; break;
    case Role::last: r.name_parts[3] = v; break;
    case Role::suffix: r.name_parts[4] = v; break;
    case Role::org:
        if (c.org.text.empty()) c.org = {v, at};
        break;
    case Role::phone:
        for (std::string_view one : values_of(v, col.several)) c.add_phone(std::string(one), at, col.kind, col.rank);
        break;
    case Role::phone_type: g.type = v; break;
    case Role::phone_value: r.phone_values.push_back(k); break;
    case Role::address:
        if (g.whole.empty()) {
            // Of several addresses in one field only the first is kept, as a group makes a single
            // address.
            g.whole = std::string(values_of(v, col.several)[0]);
            if (!g.at) g.at = at;
        }
        // For a numbered address this is only Kind::other; assemble puts in the kind from the type
        // column, if there is one.
        g.kind = col.kind;
        g.any = true;
        break;
    case Role::address_type: g.type = v; break;
    case Role::address_part:
        g.part[col.part] = std::string(values_of(v, col.several)[0]);
        if (!g.at) g.at = at;
        g.kind = col.kind;
        g.any = true;
        break;
    case Role::skip: break;
    }
}

void CsvReader::assemble(Contact& c) {
    // Two rounds are needed: first the columns are sorted into the record, then the groups are
    // used, when their types and parts are complete.
    Record r(groups_.size());
    for (std::size_t k = 0; k < columns_.size() && k < values_.size(); ++k) take_column(k, c, r);
    // A group's numbers, of the kind its type column says.
    for (std::size_t k : r.phone_values) {
        Kind kind;
        int rank;
        type_of(r.group_of(columns_[k]).type, kind, rank);
        // Each number in the field gets the kind and rank of the group's one type.
        for (std::string_view one : values_of(values_[k])) c.add_phone(std::string(one), lines_[k], kind, rank);
    }
    // Each group's address: its parts joined, else the whole one given.
    for (Record::Group& g : r.groups) {
        if (!g.any) continue;
        // Without a type the kind from the heading stands, such as home for "Home Street".
        if (!g.type.empty()) type_of(values_of(g.type)[0], g.kind, g.rank);
        std::vector<std::string> ps(std::begin(g.part), std::end(g.part));
        // "1 High St" and "Leeds" with the other parts empty give "1 High St, Leeds". The whole
        // address serves only when no part has text.
        std::string a = join_nonempty(ps, ", ");
        if (a.empty()) a = g.whole;
        c.offer_address(a, g.at, g.kind, g.rank);
    }
    // A full name column goes before the parts. Prefix "Dr", first "Ann" and last "Lee" give "Dr
    // Ann Lee". The line of a name made this way is left for next() to set.
    if (c.name.text.empty()) {
        const std::string(&n)[5] = r.name_parts;
        c.name.text = join_nonempty({n[0], n[1], n[2], n[3], n[4]}, " ");
    }
}

// Read::contact means here that reading can go on, not that a contact was read. After a failed
// header done_ is set, and later calls of next() return Read::end.
Read CsvReader::start(Problem& p) {
    started_ = true;
    sep_ = separator_of(in_.ahead());
    if (!header_) return Read::contact;
    const Read r = read_header(p);
    if (r != Read::contact) done_ = true;
    return r;
}

Read CsvReader::read_record(long begin, Problem& p, bool& blank) {
    values_.resize(columns_.size());
    lines_.assign(columns_.size(), 0);
    for (std::string& v : values_) v.clear();
    bool overlong = false, bad_quote = false, fatal = false;
    blank = true;
    Problem over;
    for (std::size_t col = 0;; ++col) {
        // Fields beyond the known columns are read and dropped like those of skipped columns.
        const bool used = col < columns_.size() && columns_[col].role != Role::skip;
        const long at = line_;
        // Separate for each field, so that the message can name the first one too long, counted
        // from 1.
        bool long_here = false;
        std::string* into = used ? &values_[col] : nullptr;
        const End e = field(into, long_here, bad_quote, p, fatal);
        if (fatal) {
            done_ = true;
            blank = false;
            return Read::fatal;
        }
        if (used) lines_[col] = at;
        if (long_here && !overlong) {
            overlong = true;
            over = {at, "field " + std::to_string(col + 1) + " is longer than " + std::to_string(value_limit) + " bytes"};
        }
        // A separator alone makes it a record, so a line holding just "," is not passed over as
        // blank.
        if ((into && !into->empty()) || e == End::field) blank = false;
        if (e != End::field) {
            // A last record without a line break is still handed over; done_ takes effect at the
            // next call.
            if (e == End::input) done_ = true;
            break;
        }
    }
    // Problems are told only now, with the whole record read, so the next call starts at a new
    // record. When there are both, the quote is the one told.
    if (!blank && bad_quote) {
        p = {begin, "a quoted field goes on after its closing quote"};
        return Read::problem;
    }
    if (!blank && overlong) {
        p = over;
        return Read::problem;
    }
    return Read::contact;
}

Read CsvReader::next(Contact& c, Problem& p) {
    if (done_) return Read::end;
    if (!started_)
        if (const Read r = start(p); r != Read::contact) return r;
    for (;;) {
        // Looked at only between records, where the end of the input cuts nothing off.
        if (peek() == -1) {
            done_ = true;
            return end_of_input(in_, line_, p);
        }
        c.clear();
        // Taken before reading, as line_ has moved on once the record is read.
        c.line = line_;
        bool blank = false;
        const Read r = read_record(c.line, p, blank);
        if (blank) {
            if (done_) return Read::end;
            continue;  // a blank line
        }
        if (r != Read::contact) return r;
        assemble(c);
        // A name joined from its parts, or one missing altogether, gets the line where the record
        // begins.
        if (c.name.line == 0) c.name.line = c.line;
        // When the header names a name column, an empty one is an empty name.
        c.has_name = !c.name.text.empty() || std::any_of(columns_.begin(), columns_.end(), [](const Column& k) {
                         return k.role == Role::name || k.role == Role::first || k.role == Role::last;
                     });
        return Read::contact;
    }
}

} // namespace exchange
