// A reader of vCard 2.1, 3.0 and 4.0 files, one card at a time: folded lines, quoted-
// printable values and CHARSET parameters of 2.1, groups, quoted parameter values (with
// the circumflex encoding), nested cards (AGENT) skipped. Of each card it takes the name
// (FN, else N put together), the preferred phone (PREF, TYPE=pref, else the first TEL) and
// the preferred address (ADR's components joined with ", ", else its LABEL or the LABEL
// property). Lines of other properties are passed over however long they are.
#pragma once
#include <string>
#include <vector>

#include "contact.h"

namespace exchange {

class VcardReader : public ContactReader {
public:
    explicit VcardReader(ByteInput& in) : in_(in) {}
    Read next(Contact& c, Problem& p) override;

private:
    struct Line {
        std::string text;
        long at = 0;
        bool overlong = false;
    };
    bool physical(Line& l);
    bool logical(Line& l, Problem& p, bool& fatal);

    ByteInput& in_;
    Line ahead_;
    bool have_ahead_ = false;
    std::vector<Problem> pending_;  // more problems of the last card
    std::size_t pending_next_ = 0;
};

} // namespace exchange
