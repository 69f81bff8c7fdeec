// CSV files read record by record, keeping only the fields of the columns wanted, so that
// neither a very wide record nor a very long file takes memory.
#include "csv.h"

#include <algorithm>

#include "decode.h"

namespace exchange {
namespace {

// What a header names, lower case, spaces and punctuation as other programs write them.
Column column_of(std::string_view heading) {
    std::string h;
    for (char c : heading) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '_' || c == '-') c = ' ';
        h += c;
    }
    const auto b = h.find_first_not_of(' '), e = h.find_last_not_of(' ');
    h = b == std::string::npos ? "" : h.substr(b, e - b + 1);
    static constexpr std::string_view names[] = {"name", "full name", "fn", "display name", "formatted name", "contact name"};
    static constexpr std::string_view firsts[] = {"first name", "given name", "firstname"};
    static constexpr std::string_view middles[] = {"middle name", "additional name", "additional names"};
    static constexpr std::string_view lasts[] = {"last name", "family name", "surname", "lastname"};
    static constexpr std::string_view phones[] = {"phone", "tel", "telephone", "phone number", "mobile", "mobile phone",
                                                  "cell", "cell phone", "home phone", "work phone", "business phone",
                                                  "primary phone", "other phone", "phone 1   value"};
    static constexpr std::string_view addresses[] = {"address", "home address", "work address", "business address",
                                                     "postal address", "street address", "street", "home street",
                                                     "address 1   formatted", "label"};
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), h) != std::end(list); };
    if (in(names)) return Column::name;
    if (in(firsts)) return Column::first;
    if (in(middles)) return Column::middle;
    if (in(lasts)) return Column::last;
    if (in(phones)) return Column::phone;
    if (in(addresses)) return Column::address;
    return Column::skip;
}

} // namespace

bool parse_columns(std::string_view list, std::vector<Column>& columns) {
    columns.clear();
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        if (item.empty() || item == "-") columns.push_back(Column::skip);
        else if (item == "name") columns.push_back(Column::name);
        else if (item == "phone") columns.push_back(Column::phone);
        else if (item == "address") columns.push_back(Column::address);
        else return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

int CsvReader::get() {
    const int c = in_.get();
    if (c == '\n') ++line_;
    return c;
}

int CsvReader::peek() { return in_.peek(); }

CsvReader::End CsvReader::field(std::string* keep, bool& overlong, bool& bad_quote, Problem& p, bool& fatal) {
    auto add = [&](int c) {
        if (!keep) return;
        if (keep->size() < value_limit) *keep += static_cast<char>(c);
        else overlong = true;
    };
    auto line_end = [&](int c) {
        if (c == '\r' && peek() == '\n') get();
    };
    int c = get();
    if (c == '"') {
        const long from = line_;
        for (;;) {
            c = get();
            if (c == -1) {
                p = {from, "a quoted field begun here has no closing quote"};
                fatal = true;
                return End::input;
            }
            if (c == '"') {
                if (peek() != '"') break;
                get();
            }
            add(c);
        }
        c = get();
        if (c != ',' && c != '\r' && c != '\n' && c != -1) {
            bad_quote = true;
            while (c != -1 && c != '\n') c = get();  // the rest of the line is passed over
            return c == -1 ? End::input : End::record;
        }
    } else {
        while (c != ',' && c != '\r' && c != '\n' && c != -1) {
            add(c);
            c = get();
        }
    }
    if (c == ',') return End::field;
    if (c == -1) return End::input;
    line_end(c);
    return End::record;
}

Read CsvReader::read_header(Problem& p) {
    const long at = line_;
    columns_.clear();
    std::string heading;
    bool overlong = false, bad_quote = false, fatal = false;
    bool any = false;
    for (;;) {
        heading.clear();
        const End e = field(&heading, overlong, bad_quote, p, fatal);
        if (fatal) return Read::fatal;
        if (bad_quote) {
            p = {at, "the header row has a quoted field that goes on after its closing quote"};
            return Read::fatal;
        }
        const Column col = column_of(heading.substr(0, 64));
        columns_.push_back(col);
        any = any || col == Column::name || col == Column::first || col == Column::last;
        if (e != End::field) break;
    }
    if (!any) {
        p = {at, "the first row names no name column (such as name, phone, address); a file without a header "
                 "needs --columns"};
        return Read::fatal;
    }
    return Read::contact;
}

Read CsvReader::next(Contact& c, Problem& p) {
    if (done_) return Read::end;
    if (!started_) {
        started_ = true;
        if (header_) {
            const Read r = read_header(p);
            if (r != Read::contact) {
                done_ = true;
                return r;
            }
        }
    }
    for (;;) {
        if (peek() == -1) {
            done_ = true;
            return in_.failed() ? (p = {line_, "read error"}, Read::fatal) : Read::end;
        }
        c = Contact{};
        c.line = line_;
        std::string first, middle, last;
        std::string value;
        bool overlong = false, bad_quote = false, fatal = false, empty = true;
        std::size_t col = 0;
        Problem over;
        for (;;) {
            const Column what = col < columns_.size() ? columns_[col] : Column::skip;
            const long at = line_;
            value.clear();
            bool long_here = false;
            const End e = field(what == Column::skip ? nullptr : &value, long_here, bad_quote, p, fatal);
            if (fatal) {
                done_ = true;
                return Read::fatal;
            }
            if (long_here && !overlong) {
                overlong = true;
                over = {at, "field " + std::to_string(col + 1) + " is longer than " + std::to_string(value_limit) + " bytes"};
            }
            if (!value.empty() || e == End::field) empty = false;
            Field* to = nullptr;
            if (what == Column::name) to = &c.name;
            else if (what == Column::phone) to = &c.phone;
            else if (what == Column::address) to = &c.address;
            if (to && to->text.empty() && !value.empty()) *to = {value, at};
            if (what == Column::first && first.empty()) first = value;
            if (what == Column::middle && middle.empty()) middle = value;
            if (what == Column::last && last.empty()) last = value;
            if (what != Column::skip && c.name.line == 0 && (what == Column::first || what == Column::last)) c.name.line = at;
            ++col;
            if (e != End::field) {
                if (e == End::input) done_ = true;
                break;
            }
        }
        if (empty) {
            if (done_) return Read::end;
            continue;  // a blank line
        }
        if (bad_quote) {
            p = {c.line, "a quoted field goes on after its closing quote"};
            return Read::problem;
        }
        if (overlong) {
            p = over;
            return Read::problem;
        }
        if (c.name.text.empty()) c.name.text = join_nonempty({first, middle, last}, " ");
        if (c.name.line == 0) c.name.line = c.line;
        c.has_name = !c.name.text.empty();
        return Read::contact;
    }
}

} // namespace exchange
