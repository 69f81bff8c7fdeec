// The text format read line by line.
#include "tsv.h"

#include "convert.h"

namespace exchange {

Read TextReader::next(Contact& c, Problem& p) {
    bool overlong = false;
    for (;;) {
        if (!in_.read_line(line_, value_limit, overlong)) return end_of_input(in_, in_.line(), p);
        const long at = in_.line();
        // Tested before the tabs are counted, as a cut line may have lost some. The whole line has
        // been consumed, so the next call goes on after it.
        if (overlong) {
            p = {at, "a line longer than " + std::to_string(value_limit) + " bytes"};
            return Read::problem;
        }
        const std::size_t t1 = line_.find('\t');
        const std::size_t t2 = t1 == std::string::npos ? t1 : line_.find('\t', t1 + 1);
        if (t2 == std::string::npos || line_.find('\t', t2 + 1) != std::string::npos) {
            // Only a wholly empty line is skipped; two tabs alone make a contact with three empty
            // fields.
            if (line_.empty()) continue;  // a blank line
            p = {at, "a line that is not a name, a phone and an address separated by two tabs: " + quoted(line_)};
            return Read::problem;
        }
        // For "Ann\t555\tMain St", t1 is 3 and t2 is 7, so the phone is 3 characters from 4 and
        // the address starts at 8.
        c.clear();
        c.line = at;
        c.name = {line_.substr(0, t1), at};
        c.has_name = true;
        c.add_phone(line_.substr(t1 + 1, t2 - t1 - 1), at, Kind::other, not_preferred);
        c.address = {line_.substr(t2 + 1), at};
        return Read::contact;
    }
}

} // namespace exchange
