// The few services of the platform's file system that the directory file needs, behind one
// small class: opening (for adding, for reading, a new file beside the directory; only
// ordinary files), reading, one write at the end, waiting for the disk, size, position,
// identity, cutting back, and the writers' lock. osfile_posix.cpp and osfile_windows.cpp
// implement it; everything above it (the text stream, the writers) is the same on every
// platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// Which file an open handle or a name stands for: device and inode, or on Windows the
// volume serial number and the file index.
struct FileId {
    std::uint64_t volume = 0, index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// What a try for the writers' lock came to.
enum class LockTry { taken, held_elsewhere, unsupported };

class OsFile {
public:
    OsFile() = default;
    ~OsFile() { close(); }
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;
    OsFile(OsFile&& o) noexcept { take(o); }
    OsFile& operator=(OsFile&& o) noexcept {
        if (this != &o) {
            close();
            take(o);
        }
        return *this;
    }

    // For adding: the file opened for reading and writing, every write at its end, created
    // when missing as an ordinary file (on POSIX mode 0666 less the umask). Only an
    // ordinary file is kept (not one of the kernel's pseudo file systems, such as /proc and
    // /sys, nor under Wine a file of one of them).
    bool open_append(const char* path);
    // Whether the name the file was opened for adding by still leads to it (it may have
    // been moved, removed or replaced since).
    bool still_named() const;
    // Opens again for adding what the name leads to now, as open_append does.
    bool reopen_append();
    // For reading: an existing ordinary file, read-only. Anything else (a directory, a FIFO,
    // a device) fails at once, without waiting.
    bool open_read(const char* path);
    // A new file at path, which must not exist yet, for reading and writing, with the mode
    // (and, where allowed, the owner) of the open file like.
    bool create_beside(const char* path, const OsFile& like);
    // Closes the file. One that open_append created and that is still empty, still named
    // and not being written by another writer is removed again: an addition that failed
    // or never came leaves no file behind.
    void close();
    bool is_open() const { return h_ != none; }
    // The name the file was opened for adding by ("" for reading).
    const std::string& name() const { return path_; }

    // Up to n bytes from offset at: how many, 0 at the end of the file, -1 on an error (also
    // when the file was not opened for reading). An interrupted call is made again.
    std::ptrdiff_t read_at(void* dst, std::size_t n, std::uint64_t at) const;
    // One write of n bytes at the file's end (a file opened for adding or created beside):
    // how many bytes went out, possibly fewer than n, or -1.
    std::ptrdiff_t write(const void* data, std::size_t n);
    // Waits until what was written is on the disk; after the file was created, its name too
    // (on POSIX its directory is synced once).
    bool sync();
    // Starts the disk on what has been written so far, without waiting (Linux; elsewhere
    // nothing): a long write then leaves less for its sync at the end.
    void start_writeback();
    bool size(std::uint64_t& bytes) const;
    // The position the next read or write starts from (after a write: where it ended).
    bool position(std::uint64_t& at) const;
    bool identity(FileId& id) const;
    // Cuts the file to its first `bytes` bytes (only ever back to where our own bytes began).
    bool truncate(std::uint64_t bytes);

    // The writers' lock: an exclusive lock on the one byte at lock_byte, far beyond the end
    // of any file, taken the same way by every build (on Linux an open file description
    // lock, else a POSIX record lock; on Windows LockFileEx, which Wine makes a POSIX record
    // lock on the same byte). Readers never take it, so they never wait. Not waited for.
    LockTry try_lock();
    void unlock();
    bool locked() const { return locked_; }
    static constexpr std::uint64_t lock_byte = 0x7FFFFFFFFFFFFFFE;

private:
    void take(OsFile& o) {
        h_ = o.h_;
        path_ = std::move(o.path_);
        created_ = o.created_;
        unsynced_name_ = o.unsynced_name_;
        locked_ = o.locked_;
        o.h_ = none;
        o.locked_ = false;
    }
    void remove_if_new_and_empty();

    // The descriptor, or on Windows the handle; -1 (INVALID_HANDLE_VALUE there) is none.
    static constexpr std::intptr_t none = -1;
    std::intptr_t h_ = none;
    std::string path_;            // the name it was opened for adding by
    bool created_ = false;        // open_append or create_beside made it
    bool unsynced_name_ = false;  // its name is not known to be on the disk yet
    bool locked_ = false;
};

// Which file the name path leads to now (links followed), as OsFile::identity tells it of
// an open file; false when it leads to none.
bool os_identity_of(const char* path, FileId& id);
// Whether the names a and b lead to one file; whether standard stream 0, 1 or 2 is the file
// that path leads to.
bool os_same_file(const char* a, const char* b);
bool os_stream_is_file(int stream, const char* path);
// The name that path leads to once every symbolic link of its last part is followed (path
// itself when it is no link, or leads nowhere further).
std::string os_link_target(const std::string& path);
// Puts the file named from in the place of the one named to, in one step (the name to is
// never missing); on Windows a sharing violation is waited out briefly.
bool os_replace(const char* from, const char* to);
// A second name for the file named from (a hard link), or where the file system has none,
// a copy; false when neither can be made.
bool os_link_or_copy(const char* from, const char* to);
bool os_remove(const char* path);
// Makes the names in the folder that holds path durable (nothing to do on Windows, where
// the rename writes through).
bool os_sync_folder_of(const std::string& path);
// The new file a rewrite is writing (nullptr: none), removed when a signal the program can
// catch ends it, once os_remove_new_file_on_signals() has set that up (the companion
// commands do; the program keeps its own handlers). SIGKILL leaves it behind.
void os_note_new_file(const char* path);
void os_remove_new_file_on_signals();
// Runs step() with those signals held back (on Windows, the handler kept waiting), so that
// one of them ends the program before the step or after it, never inside it: a new file made
// and noted, say. Gives step()'s result, errno as step() left it.
bool os_whole_step(const std::function<bool()>& step);
// A number that differs from one run to the next, for names of new files.
std::uint64_t os_unique();

// Standard streams, for the companion commands: whether stream 0, 1 or 2 is a terminal (on
// Windows a console), and standard output put to write its bytes as they are (no LF to
// CR LF on Windows; nothing to do on POSIX), standard input to read them as they are (no
// CR LF to LF, no end at a Ctrl-Z on Windows).
bool os_is_terminal(int stream);
void os_binary_stdout();
void os_binary_stdin();
