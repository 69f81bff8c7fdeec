// The writers' lock as another writer takes it, written once here for the tests: an
// exclusive lock on the one byte at 0x7FFFFFFFFFFFFFFE of the directory file (the byte every
// build of Karvex locks, far beyond any file's end), as an open file description lock.
// Header only, Linux.
//
//   oracle::WritersLock held(path);    // taken (held.taken()), given back when it goes
//   oracle::lock_byte_free(path)       // whether a writer could take it now
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace oracle {

inline constexpr long long lock_byte = 0x7FFFFFFFFFFFFFFE;

inline struct flock lock_range(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = lock_byte;
    l.l_len = 1;
    return l;
}

class WritersLock {
public:
    explicit WritersLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        struct flock l = lock_range(F_WRLCK);
        taken_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &l) == 0;
    }
    ~WritersLock() { release(); }
    WritersLock(const WritersLock&) = delete;
    WritersLock& operator=(const WritersLock&) = delete;
    bool taken() const { return taken_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        taken_ = false;
    }

private:
    int fd_;
    bool taken_ = false;
};

inline bool lock_byte_free(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock l = lock_range(F_WRLCK);
    const bool free = ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type == F_UNLCK;
    ::close(fd);
    return free;
}

} // namespace oracle
