// The text stream of the directory file: CR LF on writing, CR dropped and Ctrl-Z as the
// end on reading, one large block buffer, and appends that are whole or not at all.
#include "textfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint8_t cr = 13, lf = 10, eof_mark = 26;

// Opens path with flags; only a regular file is kept. O_NONBLOCK keeps a FIFO from
// blocking the open; it is cleared again for the regular file.
int open_regular(const char* path, int flags) {
    int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

ssize_t (*TextFile::sys_write)(int, const void*, std::size_t) = ::write;

bool TextFile::open_append(const char* path) {
    close();
    buf_.reset(new (std::nothrow) std::uint8_t[block]);
    if (!buf_) return false;
    fd_ = open_regular(path, O_WRONLY | O_APPEND | O_CREAT);
    return fd_ >= 0;
}

bool TextFile::open_read(const char* path) {
    close();
    buf_.reset(new (std::nothrow) std::uint8_t[block]);
    if (!buf_) return false;
    fd_ = open_regular(path, O_RDONLY);
    pos_ = len_ = 0;
    ended_ = false;
    return fd_ >= 0;
}

void TextFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.reset();
    pos_ = len_ = 0;
    ended_ = false;
}

void TextFile::rewind() {
    if (fd_ < 0) return;
    ::lseek(fd_, 0, SEEK_SET);
    pos_ = len_ = 0;
    ended_ = false;
}

// Refills the buffer; false at the end of the file or on a read error.
bool TextFile::fill() {
    if (ended_ || fd_ < 0 || !buf_) return false;
    for (;;) {
        ssize_t n = ::read(fd_, buf_.get(), block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        return true;
    }
}

int TextFile::getc() {
    for (;;) {
        if (pos_ == len_ && !fill()) return -1;
        std::uint8_t c = buf_[pos_++];
        if (c == cr) continue;
        if (c == eof_mark) {
            ended_ = true;
            pos_ = len_ = 0;
            return -1;
        }
        return c;
    }
}

std::size_t TextFile::read(std::uint8_t* dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (pos_ == len_ && !fill()) break;
        // Copy up to the next CR or Ctrl-Z in one piece.
        const std::uint8_t* p = buf_.get() + pos_;
        std::size_t avail = len_ - pos_, want = n - got, take = 0;
        std::size_t lim = avail < want ? avail : want;
        while (take < lim && p[take] != cr && p[take] != eof_mark) ++take;
        std::memcpy(dst + got, p, take);
        got += take;
        pos_ += take;
        if (take < lim) {
            if (p[take] == cr) {
                ++pos_;
            } else {
                ended_ = true;
                pos_ = len_ = 0;
                break;
            }
        }
    }
    return got;
}

bool TextFile::write(const void* data, std::size_t n) {
    if (fd_ < 0) return false;
    std::string out;
    out.reserve(n + 8);
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == lf) out.push_back(static_cast<char>(cr));
        out.push_back(static_cast<char>(p[i]));
    }
    ssize_t w;
    do w = sys_write(fd_, out.data(), out.size());
    while (w < 0 && errno == EINTR);
    if (w == static_cast<ssize_t>(out.size()) && ::fsync(fd_) == 0) return true;

    // Take back whatever part of ours reached the file, unless another writer has added
    // behind it since (then cutting would take theirs too).
    if (w > 0) {
        off_t end = ::lseek(fd_, 0, SEEK_CUR);
        struct stat st;
        if (end >= w && ::fstat(fd_, &st) == 0 && st.st_size == end) {
            if (::ftruncate(fd_, end - w) == 0) ::fsync(fd_);
        }
    }
    return false;
}
