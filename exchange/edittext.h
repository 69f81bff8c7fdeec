// The text karvex-edit puts in the user's editor: one entry a line, in UTF-8, its name,
// phone and address in columns separated by " | ", the name and the phone padded with
// spaces to their widths (14 and 11 characters) so that the columns line up:
//
//   Ann            | 555         | 1 Main St
//
// A line whose first character that is not a blank is # is a comment, and so is a blank
// line. Blanks around a field are not part of it. A backslash takes the character behind
// it as it is: \| a bar, \\ a backslash, "\ " a space (written only at a field's ends, where
// a plain one would be taken for padding), \# at a name's start (where # would start a
// comment); \xNN is the control character NN (hex) that an old program stored.
//
// Every line of three fields has one canonical form, the one written for an entry: its key
// is the hash of that form. A line that gives the same three fields as an entry, however
// its columns are padded, has the entry's key.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "record.h"

namespace exchange::edit {

// An entry's three fields as UTF-8 text: code page 437 bytes as their characters, a
// control byte as the control character itself.
struct Fields {
    std::string name, phone, address;
};

// The entry's line (without a line end) appended to line; its key returned.
std::uint64_t render(const peop& e, std::string& line);
// The canonical line of three fields appended to line (render's line for an entry of
// those fields).
void canonical(const Fields& f, std::string& line);
// The key of a canonical line.
std::uint64_t key_of(std::string_view canonical_line);

// Whether a line is a comment (blank, or # first).
bool is_comment(std::string_view line);
// One line that is not a comment, without its line end: its fields into f, or false with
// why it is not a line of three fields.
bool parse(std::string_view line, Fields& f, std::string& why);

// The first characters of the comment lines that mark a problem in the text given back
// to the editor; they are taken away again when it is read.
inline constexpr std::string_view mark = "#! ";

// The comment at the text's start: what the text is and how to edit it.
std::string header(const std::string& file);

} // namespace exchange::edit
