// The file services on POSIX systems: open(2) and its relatives.
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <string>

#include "osfile.h"

namespace {

// Files of the kernel's pseudo file systems look regular, but writing them acts on the
// system (renaming the process, say) and they are no place for a directory file.
bool pseudo_file(int fd) {
#ifdef __linux__
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x62656570:  // configfs
    case 0xcafe4a11:  // bpf
    case 0xde5e81e4:  // efivarfs
        return true;
    default:
        return false;
    }
#else
    (void)fd;
    return false;
#endif
}

// Opens path with flags; only a regular file is kept. O_NONBLOCK keeps a FIFO from
// blocking the open; it is cleared again for the regular file.
int open_regular(const char* path, int flags) {
    int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || pseudo_file(fd)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Makes the names in the directory that holds path durable.
bool sync_directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;  // no directory sync there
    ::close(fd);
    return ok;
}

} // namespace

bool OsFile::open_append(const char* path) {
    close();
    path_ = path;
    // Created only when missing, to know that the name is new. Read too, where allowed, to
    // look at the file's tail (the appender's check for a write cut short).
    created_ = false;
    for (int rw : {O_RDWR, O_WRONLY}) {
        h_ = open_regular(path, rw | O_APPEND);
        if (!is_open() && errno == ENOENT) {
            h_ = open_regular(path, rw | O_APPEND | O_CREAT);
            created_ = is_open();
        }
        if (is_open() || errno != EACCES) break;
    }
    return is_open();
}

bool os_identity_of(const char* path, FileId& id) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool OsFile::open_read(const char* path) {
    close();
    h_ = open_regular(path, O_RDONLY);
    // Read from start to end: the kernel may read further ahead of us.
#ifdef POSIX_FADV_SEQUENTIAL
    if (is_open()) ::posix_fadvise(static_cast<int>(h_), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return is_open();
}

void OsFile::close() {
    if (is_open()) ::close(static_cast<int>(h_));
    h_ = none;
}

std::ptrdiff_t OsFile::read_at(void* dst, std::size_t n, std::uint64_t at) const {
    for (;;) {
        ssize_t got = ::pread(static_cast<int>(h_), dst, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::ptrdiff_t OsFile::read_cached(void* dst, std::size_t n, std::uint64_t at) const {
#ifdef RWF_NOWAIT
    iovec v{dst, n};
    for (;;) {
        ssize_t got = ::preadv2(static_cast<int>(h_), &v, 1, static_cast<off_t>(at), RWF_NOWAIT);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
#else
    (void)dst, (void)n, (void)at;
    return -1;
#endif
}

bool OsFile::can_read_cached() {
#ifdef RWF_NOWAIT
    return true;
#else
    return false;
#endif
}

bool OsFile::cached(std::uint64_t at, std::uint64_t n) const {
#ifdef __linux__
    // cachestat(2), Linux 6.5 on; the same number on every architecture.
    struct {
        std::uint64_t off, len;
    } range{at, n};
    struct {
        std::uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
    } stat{};
    if (n == 0) return true;
    if (::syscall(451, static_cast<int>(h_), &range, &stat, 0) != 0) return true;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return stat.nr_cache >= (at + n + page - 1) / page - at / page;
#else
    (void)at, (void)n;
    return true;
#endif
}

std::ptrdiff_t OsFile::write(const void* data, std::size_t n) {
    for (;;) {
        ssize_t w = ::write(static_cast<int>(h_), data, n);
        if (w < 0 && errno == EINTR) continue;
        return w;
    }
}

bool OsFile::sync() {
    if (::fsync(static_cast<int>(h_)) != 0) return false;
    if (created_) {
        // A new file's name lasts a power loss only once its directory is on the disk.
        if (!sync_directory(path_)) return false;
        created_ = false;
    }
    return true;
}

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

// The writers' lock: flock, which readers never take, so they never wait for it. A file
// system without it gives false, and the appender still cuts back only bytes of its own.
bool OsFile::lock() {
    for (;;) {
        if (::flock(static_cast<int>(h_), LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}
void OsFile::unlock() { ::flock(static_cast<int>(h_), LOCK_UN); }

static_assert(sizeof(sigset_t) <= 128, "the saved signal mask has room");

OsQuietSignals::OsQuietSignals() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, reinterpret_cast<sigset_t*>(saved_));
}

OsQuietSignals::~OsQuietSignals() { ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr); }

bool os_is_terminal(int stream) { return ::isatty(stream) == 1; }
void os_binary_stdout() {}
void os_binary_stdin() {}
