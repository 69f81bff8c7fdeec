// Decodings that vCard values go through: quoted-printable, base64, the character sets
// older cards name, and the backslash escapes of text values.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

// Quoted-printable: "=XX" is the byte XX, a "=" at the end of a line joins the next line.
// False (with out undefined) for "=" not followed by two hexadecimal digits.
bool qp_decode(std::string_view in, std::string& out);

// Base64, white space ignored; false for anything else that is not of the alphabet.
bool base64_decode(std::string_view in, std::string& out);

// Text of the named character set into UTF-8: UTF-8 and US-ASCII go through as they are
// (checked later), ISO-8859-1, ISO-8859-15, Windows-1252 and IBM437 are converted. False
// for a character set not known here.
bool charset_to_utf8(std::string_view charset, std::string_view in, std::string& out);

// The character of a Windows-1252 byte (U+FFFD for the five it leaves undefined).
char32_t windows1252_unicode(unsigned char b);

// Splits a value at each sep that no backslash escapes; the parts keep their escapes.
std::vector<std::string_view> split_unescaped(std::string_view value, char sep);

// Undoes the backslash escapes of a text value: with all_escapes (vCard 3.0 and 4.0)
// \\ \, \; \n \N; otherwise (vCard 2.1) only \;. Any other backslash stays as it is.
std::string unescape(std::string_view value, bool all_escapes);

// Upper-case ASCII copy.
std::string upper(std::string_view s);

// The parts that are not empty, with sep between them.
std::string join_nonempty(const std::vector<std::string>& parts, std::string_view sep);

// Whether a line holds nothing but blanks and tabs.
bool blank(const std::string& s);

} // namespace exchange
