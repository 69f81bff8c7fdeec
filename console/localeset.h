// The locale's character set as the C library knows it (POSIX): its name, and the code
// point of each of its bytes. The platform's half of charset.h.
#pragma once
#include <string>

#include "charset.h"

namespace con {

// The character set of LC_CTYPE (from the environment), without leaving the locale set: the
// program's own byte handling stays in the C locale. Where the locale's name settles it
// (codeset_by_name) the locale is not loaded at all.
std::string locale_codeset();

// The code point of each byte of an 8-bit set, through iconv; bytes it cannot convert on
// their own (controls of a multibyte set, holes) stay 0.
CharsetTable charset_table(const char* codeset);

} // namespace con
