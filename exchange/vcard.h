// A reader of vCard 2.1, 3.0 and 4.0 files, one card at a time: folded lines, quoted-
// printable values and CHARSET parameters of 2.1, groups, quoted parameter values (with
// the circumflex encoding), nested cards (AGENT) skipped, line ends of CR LF, LF or CR.
// Of each card it takes the name (FN, else N put together), the organisation (ORG), every
// TEL with its kind (TYPE) and preference (PREF, TYPE=pref), and the best address (the
// preferred ADR, else a home one, else the first; its components joined with ", ", else its
// LABEL, else the LABEL property). Lines of other properties are passed over however long
// they are, without being taken apart.
#pragma once
#include <string>
#include <vector>

#include "contact.h"

namespace exchange {

class VcardReader : public ContactReader {
public:
    explicit VcardReader(ByteInput& in) : in_(in) {}
    Read next(Contact& c, Problem& p) override;

    // What one card has gathered besides the contact (kept from card to card for its memory).
    struct Card {
        long begin = 0;
        bool all_escapes = true;  // false for 2.1
        Field fn, n, label;
        bool has_fn = false, has_n = false;
        std::vector<Problem> problems;
        std::string n_line;              // the N line, taken apart only when FN is empty
        std::size_t n_after = 0;
        std::vector<std::string> parts;  // the decoded components of one value
        std::size_t nparts = 0;
        std::string scratch;
    };

private:
    bool logical(Problem& p, bool& fatal);
    // Over blank lines to the next BEGIN:VCARD: Read::contact once there.
    Read to_card(Problem& p);
    void start_card(Contact& c);
    // The card's lines up to its END:VCARD (Read::contact), each of its content lines taken.
    Read read_card(Contact& c, Problem& p);
    void content_line(Contact& c);
    // The name put together from the card's N.
    void name_from_n();

    ByteInput& in_;
    std::string line_, next_;  // the content line, and a physical line joined to it
    long at_ = 0;
    bool overlong_ = false;
    Card card_;
    std::vector<Problem> pending_;  // more problems of the last card
    std::size_t pending_next_ = 0;
};

} // namespace exchange
