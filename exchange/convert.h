// A contact made into a directory entry as Add writes one: each field's text in NFC and
// then in code page 437, zero-filled behind its terminator. The name is the person's, else
// the organisation's. The phone is the first of the contact's numbers, in the order of
// phone_order, that fits the field (a number is never cut). A field longer than it holds
// (14, 11 and 39 bytes), a character the code page has not got, text that is not UTF-8 or
// a contact without a name is a problem; with truncate, the name and the address are cut to
// their size instead, and with transliterate the characters the code page lacks become
// their nearest ones (each cut, change or other number taken is told in the notes).
#pragma once
#include <string>
#include <vector>

#include "contact.h"
#include "record.h"

namespace exchange {

struct ConvertOptions {
    bool truncate = false;
    bool transliterate = false;
    bool prefer_given = false;  // --prefer: numbers of this kind first
    Kind prefer = Kind::mobile;
    // Whether a problem's message names the import's option that would help (--charset,
    // --transliterate); karvex-edit, which has none of them, says what they would give.
    bool import_hints = true;
};

// Fills e from c; false when there was a problem (each one in problems). What was changed
// to make the entry (a field cut, a number compacted or another one taken, characters
// transliterated) is told in notes.
bool to_entry(const Contact& c, const ConvertOptions& opt, peop& e, std::vector<Problem>& problems,
              std::vector<Problem>& notes);
inline bool to_entry(const Contact& c, bool truncate, peop& e, std::vector<Problem>& problems, std::vector<Problem>& notes) {
    ConvertOptions opt;
    opt.truncate = truncate;
    return to_entry(c, opt, e, problems, notes);
}

// The order in which a contact's numbers are tried: the kind --prefer names first, then
// the preferred ones (by their rank), then mobile numbers, then the others, each in the
// order of the input. Indexes into c.phones.
std::vector<std::size_t> phone_order(const Contact& c, const ConvertOptions& opt);

// A number written with digits and the usual separators (spaces, . - / and parentheses,
// a + in front) made shorter: the separators between two groups of digits as one space,
// or, with no_groups, none at all. "" for anything else (letters, an extension, pauses,
// * or #: there the characters may mean something).
std::string compact_number(std::string_view number, bool no_groups);

// A value shown in a message: in double quotes, shortened when long, bytes that are not
// printable UTF-8 as \xNN.
std::string quoted(std::string_view text);

} // namespace exchange
