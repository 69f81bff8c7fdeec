// abook's address-book file read item by item.
#include "abookfile.h"

#include <iterator>
#include <optional>

#include "convert.h"
#include "decode.h"

namespace exchange {
namespace {

// Each call of next() turns one numbered section of the input into a contact or a problem.
// to_heading() finds the heading, read_item() gathers the lines under it into an Item, and
// Item::into() moves the gathered fields into the contact. An item ends only when the next heading
// has been read, so that heading stays in line_ with have_line_ set for the following call. Only
// digits between brackets count as a heading: "[12]" does, "[]" and "[format]" don't.
bool is_item_heading(const std::string& s) {
    if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
    for (std::size_t i = 1; i + 1 < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The keys of an address's parts, in the order they are joined.
constexpr const char* part_keys[] = {"address", "address2", "city", "state", "zip", "country"};

// Whether a key's value is taken (or would be, were it not too long).
bool used_key(const std::string& key) {
    return key == "name" || key == "phone" || key == "workphone" || key == "mobile" || key.rfind("address", 0) == 0 ||
           key == "city" || key == "state" || key == "zip" || key == "country";
}

} // namespace

// The values taken from one item, and the first problem found in it.
struct AbookReader::Item {
    long line = 0;  // of its heading
    bool named = false;
    Field name, phone, workphone, mobile;
    Field parts[std::size(part_keys)];
    std::optional<Problem> problem;

    // A key that comes twice keeps its last value, and a key not listed here is dropped without a
    // problem.
    void take(const std::string& key, Field f) {
        if (key == "name") {
            name = std::move(f);
            named = true;
        } else if (key == "phone") {
            phone = std::move(f);
        } else if (key == "workphone") {
            workphone = std::move(f);
        } else if (key == "mobile") {
            mobile = std::move(f);
        } else {
            for (std::size_t i = 0; i < std::size(part_keys); ++i)
                if (key == part_keys[i]) {
                    parts[i] = std::move(f);
                    return;
                }
        }
    }
    void add_problem(long at, std::string what) {
        if (!problem) problem = Problem{at, std::move(what)};
    }
    // The contact: the phones home, mobile, work, and the address's parts joined with ", ".
    void into(Contact& c) {
        c.clear();
        c.line = line;
        c.name = std::move(name);
        c.has_name = named;
        // An item without a name still gets a line to point messages at, that of its heading.
        if (c.name.line == 0) c.name.line = c.line;
        c.add_phone(std::move(phone.text), phone.line, Kind::home, not_preferred);
        c.add_phone(std::move(mobile.text), mobile.line, Kind::mobile, not_preferred);
        c.add_phone(std::move(workphone.text), workphone.line, Kind::work, not_preferred);
        for (const Field& part : parts) {
            if (part.text.empty()) continue;
            // The address takes the line of its first part that isn't empty; "12 Main St", "" and
            // "Leeds" give "12 Main St, Leeds".
            if (c.address.text.empty()) c.address.line = part.line;
            else c.address.text += ", ";
            c.address.text += part.text;
        }
    }
};

Read AbookReader::to_heading(Problem& p) {
    bool overlong = false;
    while (!have_line_) {
        if (!in_.read_line(line_, value_limit, overlong)) return end_of_input(in_, in_.line(), p);
        line_at_ = in_.line();
        // A heading already held skips this loop. Lines with "=" and other sections' headings are
        // passed over here, so only text of no known shape is a problem.
        if (is_item_heading(line_)) have_line_ = true;
        else if (!blank(line_) && line_[0] != '#' && line_[0] != '[' && line_.find('=') == std::string::npos) {
            p = {line_at_, "a malformed line (not [SECTION], KEY=VALUE or # comment): " + quoted(line_)};
            return Read::problem;
        }
    }
    return Read::contact;
}

void AbookReader::pass_section() {
    bool overlong = false;
    while (in_.read_line(line_, value_limit, overlong)) {
        if (is_item_heading(line_)) {
            have_line_ = true;
            line_at_ = in_.line();
            return;
        }
    }
}

void AbookReader::read_item(Item& item) {
    bool overlong = false;
    while (in_.read_line(line_, value_limit, overlong)) {
        const long at = in_.line();
        if (line_[0] == '[') {
            // Any line beginning with "[" ends the item, but only a numbered one is kept for the
            // next call.
            have_line_ = is_item_heading(line_);
            line_at_ = at;
            if (!have_line_) pass_section();
            return;
        }
        if (blank(line_) || line_[0] == '#') continue;
        const std::size_t eq = line_.find('=');
        if (eq == std::string::npos) {
            item.add_problem(at, "a malformed line (not KEY=VALUE): " + quoted(line_));
            continue;
        }
        const std::string key = line_.substr(0, eq);
        // An overlong line never reaches take(), so no shortened value gets into a contact; under
        // an unused key it is ignored.
        if (!overlong) item.take(key, Field{line_.substr(eq + 1), at});
        else if (used_key(key)) item.add_problem(at, key + " is longer than " + std::to_string(value_limit) + " bytes");
    }
}

Read AbookReader::next(Contact& c, Problem& p) {
    if (const Read r = to_heading(p); r != Read::contact) return r;
    // Cleared before reading on: were it left set when the input ends inside this item, the next
    // call would return the same heading again.
    have_line_ = false;
    Item item;
    // Copied now because read_item() moves line_at_ on to the next heading.
    item.line = line_at_;
    read_item(item);
    // The whole item has been read by now, so after a problem the next call goes on with the item
    // after it.
    if (item.problem) {
        p = *item.problem;
        return Read::problem;
    }
    item.into(c);
    return Read::contact;
}

} // namespace exchange
