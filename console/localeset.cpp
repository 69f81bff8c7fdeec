// The locale's character set from the C library: nl_langinfo and iconv.
#include "localeset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "termenv.h"

namespace con {

// Loading a locale alone would add some 400 KB to the program: it is loaded only where its
// name does not tell the set.
std::string locale_codeset() {
    std::string set = codeset_by_name(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    if (!set.empty()) return set;
    if (setlocale(LC_CTYPE, "")) set = nl_langinfo(CODESET);
    setlocale(LC_CTYPE, "C");
    return set;
}

CharsetTable charset_table(const char* codeset) {
    CharsetTable t{};
    iconv_t cd = iconv_open("UTF-32LE", codeset);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure is (iconv_t)-1
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8];
        char* ip = &in;
        char* op = reinterpret_cast<char*>(out);
        std::size_t il = 1, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0 && ol == sizeof out - 4)
            t[static_cast<std::size_t>(b)] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }
    iconv_close(cd);
    return t;
}

} // namespace con
