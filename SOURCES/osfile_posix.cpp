// The file services on POSIX systems: open(2) and its relatives.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "osfile.h"

namespace {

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

bool OsFile::open_append(const char* path) {
    close();
    h_ = open_regular(path, O_WRONLY | O_APPEND | O_CREAT);
    return is_open();
}

bool OsFile::open_read(const char* path) {
    close();
    h_ = open_regular(path, O_RDONLY);
    return is_open();
}

void OsFile::close() {
    if (is_open()) ::close(static_cast<int>(h_));
    h_ = none;
}

std::ptrdiff_t OsFile::read(void* dst, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(static_cast<int>(h_), dst, n);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool OsFile::rewind() { return ::lseek(static_cast<int>(h_), 0, SEEK_SET) == 0; }

std::ptrdiff_t OsFile::write(const void* data, std::size_t n) {
    for (;;) {
        ssize_t w = ::write(static_cast<int>(h_), data, n);
        if (w < 0 && errno == EINTR) continue;
        return w;
    }
}

bool OsFile::sync() { return ::fsync(static_cast<int>(h_)) == 0; }

bool OsFile::size(std::uint64_t& bytes) const {
    struct stat st;
    if (::fstat(static_cast<int>(h_), &st) != 0) return false;
    bytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool OsFile::position(std::uint64_t& at) const {
    off_t p = ::lseek(static_cast<int>(h_), 0, SEEK_CUR);
    if (p < 0) return false;
    at = static_cast<std::uint64_t>(p);
    return true;
}

bool OsFile::identity(FileId& id) const {
    struct stat st;
    if (::fstat(static_cast<int>(h_), &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool OsFile::truncate(std::uint64_t bytes) {
    return ::ftruncate(static_cast<int>(h_), static_cast<off_t>(bytes)) == 0;
}

// Writers take no lock yet (false: none was had): every entry goes out in one write at the
// end, and the appender cuts back only bytes that are its own.
bool OsFile::lock() { return false; }
void OsFile::unlock() {}

bool os_is_terminal(int stream) { return ::isatty(stream) == 1; }
void os_binary_stdout() {}
