// libFuzzer target: karvex-edit's text. Any line either is a comment, or is refused with a
// reason, or gives three fields whose canonical line gives the same fields again and has
// one key; and the first 67 bytes taken as an entry make a line that reads back as that
// entry's fields, in its canonical form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "edittext.h"

using namespace exchange::edit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // (A NUL in a line is a field's control character, which the check refuses, and which
    // has no canonical form.)
    if (line.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos && !is_comment(line)) {
        Fields f, again;
        std::string why, canon, canon2;
        if (parse(line, f, why)) {
            canonical(f, canon);
            if (is_comment(canon) || !parse(canon, again, why)) std::abort();
            if (again.name != f.name || again.phone != f.phone || again.address != f.address) std::abort();
            canonical(again, canon2);
            if (canon2 != canon) std::abort();
        } else if (why.empty()) {
            std::abort();
        }
    }
    // The bytes as an entry: NUL-terminated fields, whatever they hold.
    peop e{};
    std::memcpy(&e, data, size < sizeof e ? size : sizeof e);
    std::string rendered;
    const std::uint64_t key = render(e, rendered);
    Fields f;
    std::string why, canon;
    if (is_comment(rendered) || !parse(rendered, f, why)) std::abort();
    canonical(f, canon);
    if (canon != rendered || key_of(canon) != key) std::abort();
    return 0;
}
