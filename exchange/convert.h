// A contact made into a directory entry as Add writes one: each field's text in code page
// 437, zero-filled behind its terminator. A field longer than it holds (14, 11 and 39
// bytes), a character the code page has not got, text that is not UTF-8 or a contact
// without a name is a problem; with truncate, fields are cut to their size instead (and
// each cut is told).
#pragma once
#include <string>
#include <vector>

#include "contact.h"
#include "record.h"

namespace exchange {

// Fills e from c; false when there was a problem (each one in problems). Each field cut
// to its size (only with truncate) is told in cuts.
bool to_entry(const Contact& c, bool truncate, peop& e, std::vector<Problem>& problems, std::vector<Problem>& cuts);

// A value shown in a message: in double quotes, shortened when long, bytes that are not
// printable UTF-8 as \xNN.
std::string quoted(std::string_view text);

} // namespace exchange
