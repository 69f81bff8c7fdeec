// Buffered bytes and lines of an input file.
#include <cstring>

#include "contact.h"

namespace exchange {

bool ByteInput::fill() {
    for (;;) {
        if (failed_ || !f_) return false;
        len_ = std::fread(buf_.get(), 1, block, f_);
        pos_ = 0;
        if (len_ == 0) {
            if (std::ferror(f_)) failed_ = true;
            return false;
        }
        if (!started_) {
            started_ = true;
            if (len_ >= 3 && std::memcmp(buf_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
        }
        if (pos_ < len_) return true;
    }
}

bool ByteInput::read_line(std::string& out, std::size_t limit, bool& overlong) {
    out.clear();
    overlong = false;
    bool any = false;
    for (;;) {
        if (pos_ == len_ && !fill()) break;
        any = true;
        const unsigned char* p = buf_.get() + pos_;
        const std::size_t avail = len_ - pos_;
        const void* nl = std::memchr(p, '\n', avail);
        const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - p) : avail;
        const std::size_t keep = out.size() < limit ? std::min(take, limit - out.size()) : 0;
        if (keep < take) overlong = true;
        out.append(reinterpret_cast<const char*>(p), keep);
        pos_ += take;
        if (nl) {
            ++pos_;
            break;
        }
    }
    if (!any) return false;
    ++line_;
    if (!out.empty() && out.back() == '\r' && !overlong) out.pop_back();
    return true;
}

} // namespace exchange
