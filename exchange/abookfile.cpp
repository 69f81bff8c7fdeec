// abook's address-book file read item by item.
#include "abookfile.h"

#include <vector>

#include "convert.h"
#include "decode.h"

namespace exchange {
namespace {

bool is_item_heading(const std::string& s) {
    if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
    for (std::size_t i = 1; i + 1 < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

} // namespace

Read AbookReader::next(Contact& c, Problem& p) {
    bool overlong = false;
    // To the next item's heading.
    while (!have_line_) {
        if (!in_.read_line(line_, value_limit, overlong)) return end_of_input(in_, in_.line(), p);
        line_at_ = in_.line();
        if (is_item_heading(line_)) have_line_ = true;
        else if (!blank(line_) && line_[0] != '#' && line_[0] != '[' && line_.find('=') == std::string::npos) {
            p = {line_at_, "a malformed line (not [SECTION], KEY=VALUE or # comment): " + quoted(line_)};
            return Read::problem;
        }
    }
    have_line_ = false;
    c.clear();
    c.line = line_at_;
    bool named = false;
    Field phone, workphone, mobile;
    Field parts[6];  // address, address2, city, state, zip, country
    static constexpr const char* part_keys[6] = {"address", "address2", "city", "state", "zip", "country"};
    std::vector<Problem> problems;
    for (;;) {
        if (!in_.read_line(line_, value_limit, overlong)) break;
        const long at = in_.line();
        if (line_[0] == '[' ) {
            have_line_ = is_item_heading(line_);
            line_at_ = at;
            if (have_line_) break;
            // another section ([format]): its lines are passed over up to the next item
            while (in_.read_line(line_, value_limit, overlong)) {
                if (is_item_heading(line_)) {
                    have_line_ = true;
                    line_at_ = in_.line();
                    break;
                }
            }
            break;
        }
        if (blank(line_) || line_[0] == '#') continue;
        const std::size_t eq = line_.find('=');
        if (eq == std::string::npos) {
            problems.push_back({at, "a malformed line (not KEY=VALUE): " + quoted(line_)});
            continue;
        }
        const std::string key = line_.substr(0, eq);
        if (overlong) {
            if (key == "name" || key == "phone" || key == "workphone" || key == "mobile" || key.rfind("address", 0) == 0 ||
                key == "city" || key == "state" || key == "zip" || key == "country")
                problems.push_back({at, key + " is longer than " + std::to_string(value_limit) + " bytes"});
            continue;
        }
        Field f{line_.substr(eq + 1), at};
        if (key == "name") c.name = f, named = true;
        else if (key == "phone") phone = f;
        else if (key == "workphone") workphone = f;
        else if (key == "mobile") mobile = f;
        else
            for (int i = 0; i < 6; ++i)
                if (key == part_keys[i]) parts[i] = f;
    }
    if (!problems.empty()) {
        p = problems.front();
        return Read::problem;
    }
    c.add_phone(std::move(phone.text), phone.line, Kind::home, not_preferred);
    c.add_phone(std::move(mobile.text), mobile.line, Kind::mobile, not_preferred);
    c.add_phone(std::move(workphone.text), workphone.line, Kind::work, not_preferred);
    for (const Field& part : parts) {
        if (part.text.empty()) continue;
        if (c.address.text.empty()) c.address.line = part.line;
        else c.address.text += ", ";
        c.address.text += part.text;
    }
    c.has_name = named;
    if (c.name.line == 0) c.name.line = c.line;
    return Read::contact;
}

} // namespace exchange
