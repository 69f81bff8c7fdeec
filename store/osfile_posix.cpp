// The file services on POSIX systems: open(2) and its relatives.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <chrono>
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
int open_regular(const char* path, int flags, mode_t mode = 0666) {
    int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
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

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

FileId id_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The writers' lock byte as a record lock.
struct flock lock_range(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(OsFile::lock_byte);
    l.l_len = 1;
    return l;
}

// The lock's command: an open file description lock where the system has them (owned by
// the open file, as the Windows build's is, so that one process's two opens exclude each
// other and closing another descriptor of the file never drops it), else a record lock.
int lock_command(int fd, struct flock& l) {
#ifdef F_OFD_SETLK
    static bool ofd = true;
    if (ofd) {
        if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return 0;
        if (errno != EINVAL) return -1;
        ofd = false;  // a kernel without them
    }
#endif
    l.l_pid = 0;
    return ::fcntl(fd, F_SETLK, &l);
}

} // namespace

bool OsFile::open_append(const char* path) {
    close();
    path_ = path;
    // Created only when missing, to know that the name is new. Read too: what is added is
    // read back before it is confirmed.
    created_ = false;
    h_ = open_regular(path, O_RDWR | O_APPEND);
    if (!is_open() && errno == ENOENT) {
        h_ = open_regular(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL);
        created_ = unsynced_name_ = is_open();
        // Made by another writer in between: opened as it stands.
        if (!is_open() && errno == EEXIST) h_ = open_regular(path, O_RDWR | O_APPEND);
    }
    return is_open();
}

bool OsFile::create_beside(const char* path, const OsFile& like) {
    close();
    struct stat st;
    if (::fstat(static_cast<int>(like.h_), &st) != 0) return false;
    h_ = open_regular(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0600);
    if (!is_open()) return false;
    path_ = path;
    // The owner first (only root, or the owner giving a group of its own, may), then the
    // mode, which a change of owner may have cut.
    if (::fchown(static_cast<int>(h_), st.st_uid, st.st_gid) != 0 && (st.st_uid != ::geteuid() || errno != EPERM)) {
        const int e = errno;
        ::unlink(path);
        ::close(static_cast<int>(h_));
        h_ = none;
        errno = e;
        return false;
    }
    if (::fchmod(static_cast<int>(h_), st.st_mode & 07777) != 0) {
        ::unlink(path);
        close();
        return false;
    }
    return true;
}

bool os_identity_of(const char* path, FileId& id) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    id = id_of(st);
    return true;
}

bool os_same_file(const char* a, const char* b) {
    FileId x, y;
    return os_identity_of(a, x) && os_identity_of(b, y) && x == y;
}

bool os_stream_is_file(int stream, const char* path) {
    struct stat st;
    FileId named;
    return ::fstat(stream, &st) == 0 && os_identity_of(path, named) && id_of(st) == named;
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
    remove_if_new_and_empty();
    if (locked_) unlock();
    if (is_open()) ::close(static_cast<int>(h_));
    h_ = none;
    created_ = unsynced_name_ = false;
}

std::ptrdiff_t OsFile::read_at(void* dst, std::size_t n, std::uint64_t at) const {
    for (;;) {
        ssize_t got = ::pread(static_cast<int>(h_), dst, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::ptrdiff_t OsFile::write(const void* data, std::size_t n) {
    for (;;) {
        ssize_t w = ::write(static_cast<int>(h_), data, n);
        if (w < 0 && errno == EINTR) continue;
        return w;
    }
}

void OsFile::start_writeback() {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(static_cast<int>(h_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool OsFile::sync() {
    if (::fsync(static_cast<int>(h_)) != 0) return false;
    if (unsynced_name_) {
        // A new file's name lasts a power loss only once its directory is on the disk.
        if (!os_sync_folder_of(path_)) return false;
        unsynced_name_ = false;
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
    id = id_of(st);
    return true;
}

bool OsFile::truncate(std::uint64_t bytes) {
    return ::ftruncate(static_cast<int>(h_), static_cast<off_t>(bytes)) == 0;
}

LockTry OsFile::try_lock() {
    if (locked_) return LockTry::taken;
    struct flock l = lock_range(F_WRLCK);
    for (;;) {
        if (lock_command(static_cast<int>(h_), l) == 0) {
            locked_ = true;
            return LockTry::taken;
        }
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EACCES ? LockTry::held_elsewhere : LockTry::unsupported;
    }
}

void OsFile::unlock() {
    if (!locked_) return;
    struct flock l = lock_range(F_UNLCK);
    lock_command(static_cast<int>(h_), l);
    locked_ = false;
}

std::string os_link_target(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
        if (n <= 0) return at;
        to.resize(static_cast<std::size_t>(n));
        // A relative target is taken from the link's own folder.
        if (to[0] == '/' || at.find('/') == std::string::npos) at = to;
        else at = folder_of(at).append("/").append(to);
    }
    return at;
}

bool os_replace(const char* from, const char* to) { return ::rename(from, to) == 0; }

bool os_link_or_copy(const char* from, const char* to) {
    if (::link(from, to) == 0) return true;
    if (errno == EEXIST || errno == ENOENT || errno == EACCES) return false;
    // No hard links here (a FAT or SMB share, say): a copy.
    OsFile src, dst;
    if (!src.open_read(from)) return false;
    if (!dst.create_beside(to, src)) return false;
    std::string buf(1 << 16, '\0');
    std::uint64_t at = 0;
    for (std::ptrdiff_t n; (n = src.read_at(buf.data(), buf.size(), at)) != 0; at += static_cast<std::uint64_t>(n))
        if (n < 0 || dst.write(buf.data(), static_cast<std::size_t>(n)) != n) {
            ::unlink(to);
            return false;
        }
    if (!dst.sync()) {
        ::unlink(to);
        return false;
    }
    return true;
}

bool os_remove(const char* path) { return ::unlink(path) == 0; }

bool os_sync_folder_of(const std::string& path) {
    int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;  // no directory sync there
    ::close(fd);
    return ok;
}

namespace {

// The signals that end a program whose new file is then removed.
constexpr int removing_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// The new file's name, for a signal handler: set before it is marked as there.
char new_file[4096];
volatile std::sig_atomic_t have_new_file = 0;

extern "C" {
static void remove_new_file(int sig) {
    if (have_new_file) ::unlink(new_file);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
}

} // namespace

void os_note_new_file(const char* path) {
    have_new_file = 0;
    if (!path) return;
    const std::size_t n = std::strlen(path);
    if (n >= sizeof new_file) return;
    std::memcpy(new_file, path, n + 1);
    have_new_file = 1;
}

bool os_whole_step(const std::function<bool()>& step) {
    sigset_t held, before;
    sigemptyset(&held);
    for (int sig : removing_signals) sigaddset(&held, sig);
    ::sigprocmask(SIG_BLOCK, &held, &before);
    const bool ok = step();
    const int e = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = e;
    return ok;
}

void os_remove_new_file_on_signals() {
    for (int sig : removing_signals) {
        struct sigaction sa {}, old {};
        sa.sa_handler = remove_new_file;
        sigemptyset(&sa.sa_mask);
        // A signal the caller ignores (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

std::uint64_t os_unique() {
    static std::uint64_t count = 0;
    const auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (static_cast<std::uint64_t>(::getpid()) << 40) ^ t ^ (++count << 20);
}

bool os_is_terminal(int stream) { return ::isatty(stream) == 1; }
void os_binary_stdout() {}
void os_binary_stdin() {}
