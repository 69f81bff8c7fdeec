// The few services of the platform's file system that the directory file needs, behind one
// small class: opening (for adding, for reading; only ordinary files), reading, one write at
// the end, waiting for the disk, size, position, identity, cutting back, and the lock that
// writers take. osfile_posix.cpp and osfile_windows.cpp implement it; everything above it
// (the text stream, the appender) is the same on every platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Which file an open handle or a name stands for: device and inode, or on Windows the
// volume serial number and the file index.
struct FileId {
    std::uint64_t volume = 0, index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

class OsFile {
public:
    OsFile() = default;
    ~OsFile() { close(); }
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;
    OsFile(OsFile&& o) noexcept : h_(o.h_), path_(std::move(o.path_)), created_(o.created_) { o.h_ = none; }
    OsFile& operator=(OsFile&& o) noexcept {
        if (this != &o) {
            close();
            h_ = o.h_;
            path_ = std::move(o.path_);
            created_ = o.created_;
            o.h_ = none;
        }
        return *this;
    }

    // For adding: the file opened for writing at its end, created when missing as an
    // ordinary file (on POSIX mode 0666 less the umask). Only an ordinary file is kept (on
    // Linux not one of the kernel's pseudo file systems, such as /proc and /sys).
    bool open_append(const char* path);
    // Whether the name the file was opened for adding by still leads to it (it may have
    // been moved, removed or replaced since).
    bool still_named() const;
    // Opens again for adding what the name leads to now, as open_append does.
    bool reopen_append();
    // For reading: an existing ordinary file, read-only. Anything else (a directory, a FIFO,
    // a device) fails at once, without waiting.
    bool open_read(const char* path);
    void close();
    bool is_open() const { return h_ != none; }

    // Up to n bytes from offset at: how many, 0 at the end of the file, -1 on an error (also
    // when the file was not opened for reading). An interrupted call is made again.
    std::ptrdiff_t read_at(void* dst, std::size_t n, std::uint64_t at) const;
    // As read_at, but only as far as the system's cache holds the bytes: it stops short of
    // a byte that would have to come from the disk, and gives -1 when the first one would.
    // Where the platform cannot tell (can_read_cached() false) it reads nothing and gives -1.
    // Safe to call from several threads at once.
    std::ptrdiff_t read_cached(void* dst, std::size_t n, std::uint64_t at) const;
    static bool can_read_cached();
    // Whether the system's cache holds all of the n bytes from at, asked without reading
    // them (Linux: cachestat). True where the platform cannot tell.
    bool cached(std::uint64_t at, std::uint64_t n) const;
    // One write of n bytes at the file's end (a file opened for adding): how many bytes
    // went out, possibly fewer than n, or -1.
    std::ptrdiff_t write(const void* data, std::size_t n);
    // Waits until what was written is on the disk; after the file was created, its name too
    // (on POSIX its directory is synced once).
    bool sync();
    bool size(std::uint64_t& bytes) const;
    // The position the next read or write starts from (after a write: where it ended).
    bool position(std::uint64_t& at) const;
    bool identity(FileId& id) const;
    // Cuts the file to its first `bytes` bytes.
    bool truncate(std::uint64_t bytes);
    // The writers' lock on the whole file, waited for; unlock gives it back.
    bool lock();
    void unlock();

private:
    // The descriptor, or on Windows the handle; -1 (INVALID_HANDLE_VALUE there) is none.
    static constexpr std::intptr_t none = -1;
    std::intptr_t h_ = none;
    std::string path_;      // the name it was opened for adding by
    bool created_ = false;  // open_append created it, and its name is not known to be on the disk
};

// While one lives, the thread that made it takes no signals; threads started meanwhile
// never take any (the program's handlers then run on its own thread). Nothing on Windows.
class OsQuietSignals {
public:
    OsQuietSignals();
    ~OsQuietSignals();
    OsQuietSignals(const OsQuietSignals&) = delete;
    OsQuietSignals& operator=(const OsQuietSignals&) = delete;

private:
    alignas(8) unsigned char saved_[128];  // the signal mask before
};

// Which file the name path leads to now (links followed), as OsFile::identity tells it of
// an open file; false when it leads to none.
bool os_identity_of(const char* path, FileId& id);

// The write call the appender makes; tests put one here that fails or stops part-way.
using WriteCall = std::ptrdiff_t (*)(OsFile& f, const void* data, std::size_t n);
inline std::ptrdiff_t os_write(OsFile& f, const void* data, std::size_t n) { return f.write(data, n); }

// Bytes added to a file opened for adding as one piece of work, whole or not at all. Under
// the file's lock, taken here, each append() goes to the end in one write; commit() waits
// until everything is on the disk. When a write fails or stops part-way, when the disk
// refuses, or when the appender goes away uncommitted, the file is cut back to where it
// was before the first of our bytes, unless another writer has added behind them since
// (then cutting would take theirs too). Used for one entry of Add as for many of an import.
class Appender {
public:
    explicit Appender(OsFile& f, WriteCall write = os_write);
    ~Appender();
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Whether the lock was had (a file system without locks still gets the bytes).
    bool locked() const { return locked_; }
    // The file's size when the appender began, under the lock.
    std::uint64_t size_before() const { return before_; }
    // One write of n bytes at the end; false when it failed or stopped part-way, and every
    // later append then refuses. The caller rolls back (or lets the appender go).
    bool append(const void* data, std::size_t n);
    // Waits for the disk; false (everything rolled back) when that or an append failed.
    bool commit();
    // Takes back what reached the file, as far as it is ours alone.
    void rollback();

    // Cuts off the start of an entry that a killed write left behind the last line end of
    // a file that holds entries (shorter than an entry, no Ctrl-Z in it), so what is added
    // now starts in step. Under the lock only; before the first append.
    void cut_torn_tail();

private:
    OsFile& f_;
    WriteCall write_;
    bool locked_ = false, failed_ = false, done_ = false;
    std::uint64_t before_ = 0;
    std::uint64_t start_ = 0, end_ = 0, ours_ = 0;  // where our bytes began and ended, how many
    bool placed_ = false;                            // start_ and end_ are known
};

// Standard streams, for the companion commands: whether stream 0, 1 or 2 is a terminal (on
// Windows a console), and standard output put to write its bytes as they are (no LF to
// CR LF on Windows; nothing to do on POSIX), standard input to read them as they are (no
// CR LF to LF, no end at a Ctrl-Z on Windows).
bool os_is_terminal(int stream);
void os_binary_stdout();
void os_binary_stdin();
