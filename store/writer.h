// The writers of the directory file, the same for Add and for every companion command: the
// writers' lock on what the name leads to, where the reading rules stand at the file's end,
// the one policy for adding entries behind it, the appender that takes back a failed write,
// and the rewrite that puts a new directory in the old one's place whole or not at all.
//
// Nothing here deletes a byte of the file: a last piece that the reading rules do not take
// as a whole entry is completed before anything is added, a Ctrl-Z that ends the file stays
// its end, and an entry is confirmed only once it reads back where the rules find it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "osfile.h"
#include "record.h"

// The write call the writers make; tests put one here that fails or stops part-way.
using WriteCall = std::ptrdiff_t (*)(OsFile& f, const void* data, std::size_t n);
inline std::ptrdiff_t os_write(OsFile& f, const void* data, std::size_t n) { return f.write(data, n); }

// ---- The writers' lock ----

// How long a writer waits for another writer's lock before it gives up, and how often it
// tries meanwhile.
inline constexpr int lock_wait_ms = 10000, lock_try_every_ms = 25;
// Called between two tries for the lock (Add: the screen kept up to date, a hangup noticed).
using Waiting = std::function<void()>;

enum class Locking { locked, busy, failed };
// Takes the writers' lock on the file f has open for adding (waiting up to lock_wait_ms),
// then checks that its name still leads to it: when the file was moved, removed or replaced
// meanwhile, what the name leads to now is opened (created when missing) and locked
// instead. busy: another writer held it all that time; failed: no file to be had. A file
// system that has no locks gives the file unlocked.
Locking lock_named(OsFile& f, const Waiting& waiting = {});
// What a writer says when lock_named gave busy.
std::string lock_busy_text();

// ---- The reading rules at the file's end ----

// Where the reading rules stand after the bytes fed so far, from the file's start: every
// CR dropped, the first Ctrl-Z the end of the data, pieces of entry_chars characters.
class DataEnd {
public:
    void feed(const void* data, std::size_t n);

    std::uint64_t bytes() const { return bytes_; }
    // Characters of the data, and how many of them stand behind its last whole piece.
    std::uint64_t chars() const { return chars_; }
    std::size_t rest() const { return static_cast<std::size_t>(chars_ % entry_chars); }
    // The first Ctrl-Z (bytes before it), or -1; whether anything but Ctrl-Z follows it.
    std::int64_t mark_at() const { return mark_at_; }
    bool data_behind_mark() const { return behind_mark_; }
    // The bytes of the data: all of them, or those before the mark.
    std::uint64_t data_bytes() const { return mark_at_ < 0 ? bytes_ : static_cast<std::uint64_t>(mark_at_); }
    // Whether what comes next starts a piece that the readers read: no mark, no rest.
    bool framed() const { return mark_at_ < 0 && rest() == 0; }
    // Whether the data's last byte is a CR (a record whose line end lost its LF).
    bool ends_in_cr() const { return ends_in_cr_; }

private:
    std::uint64_t bytes_ = 0, chars_ = 0;
    std::int64_t mark_at_ = -1;
    bool behind_mark_ = false, ends_in_cr_ = false;
};

// Feeds end with the bytes of f from end.bytes() to the file's end; false on a read error.
bool scan(const OsFile& f, DataEnd& end);

// ---- The one policy for adding entries ----

struct AddPlan {
    // append: at the end; rewrite: the entries go before the Ctrl-Z marks that end the file,
    // so the file is written anew; refuse: data stands behind a Ctrl-Z, and entries added
    // anywhere would be hidden or would bring it to light.
    enum class Way { append, rewrite, refuse } way = Way::append;
    // What first makes a last piece that is not whole into one: a record without its line
    // end gets it, a shorter rest is filled with zeros to a record and gets a line end.
    std::string completion;
};
AddPlan plan_addition(const DataEnd& end);
// Why entries cannot be added behind what the file holds ("" when they can).
std::string refusal(const DataEnd& end);

// The entries' bytes on disk, whole entries: put(data, n) called for each run of them;
// false when put gave false or the entries could not be had.
using Put = std::function<bool(const void* data, std::size_t n)>;
using EntrySource = std::function<bool(const Put& put)>;

enum class Added { added, busy, refused, failed };
// Adds the entries to the directory that f has open for adding, by the one policy, under
// the writers' lock (lock_named, waiting meanwhile). Appended where the file allows it,
// unless whole_file asks for a rewrite (whole or nothing even under kill -9); in both ways
// synced and read back before added comes back. Nothing is left of a failed addition but a
// completion that made the last piece whole. why, when given, says what went wrong.
Added add_entries(OsFile& f, const EntrySource& entries, bool whole_file, const Waiting& waiting = {},
                  WriteCall write = os_write, std::string* why = nullptr);

// ---- Appending ----

// Bytes added to a file opened for adding (and locked) as one piece of work: each append()
// goes to the end in one write; commit() waits until they are on the disk. When a write
// fails or stops part-way, when the disk refuses, or when the appender goes away
// uncommitted, the file is cut back to where it was before the first of our bytes, unless
// another writer has added behind them since (then cutting would take theirs too).
class Appender {
public:
    explicit Appender(OsFile& f, WriteCall write = os_write) : f_(f), write_(write) {}
    ~Appender() {
        if (!done_) rollback();
    }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // One write of n bytes at the end; false when it failed or stopped part-way, and every
    // later append then refuses. The caller rolls back (or lets the appender go).
    bool append(const void* data, std::size_t n);
    // Waits for the disk; false (everything rolled back) when that or an append failed.
    bool commit();
    // Takes back what reached the file, as far as it is ours alone (also after commit).
    void rollback();
    // Where our bytes begin and end in the file, when known.
    bool placed(std::uint64_t& start, std::uint64_t& end) const;

private:
    OsFile& f_;
    WriteCall write_;
    bool failed_ = false, done_ = false, rolled_back_ = false;
    std::uint64_t start_ = 0, end_ = 0, ours_ = 0;  // where our bytes began and ended, how many
    bool placed_ = false;                            // start_ and end_ are known
};

// ---- Rewriting ----

// A new version of the directory that f has open (for adding, under the writers' lock),
// written beside it (in the same folder, through a symbolic link in the folder of its
// target, under a name of its own, with the old file's mode and owner) and put in its place
// with one rename: a reader, a writer waiting for the lock, or a crash sees the old file or
// the new one, never a mix; a writer that took the old file and waits for the lock finds
// the name leading elsewhere and adds to the new one. Memory stays flat: the bytes go out
// in blocks as they come. The new file of a rewrite that was killed outright is removed by
// the next one.
//
//   OsFile f;  f.open_append(path);  lock_named(f, waiting);   // the lock, the name checked
//   Rewrite rw(f);  rw.begin();
//   ... f.read_at(...) reads the file as it is now; rw.write(...), rw.copy(from, to) ...
//   rw.written()                    // the reading rules over what was written so far
//   rw.commit(keep_old)             // the old file kept as NAME~ when asked
class Rewrite {
public:
    explicit Rewrite(OsFile& current, WriteCall write_call = os_write);
    ~Rewrite() { abandon(); }
    Rewrite(const Rewrite&) = delete;
    Rewrite& operator=(const Rewrite&) = delete;

    // Makes the new file beside the current one; false (error() says why) when it cannot.
    bool begin();
    // Bytes of the new directory, in order; copy() takes bytes [from, to) of the current one.
    bool write(const void* data, std::size_t n);
    bool copy(std::uint64_t from, std::uint64_t to);
    const DataEnd& written() const { return written_; }
    // Writes out the rest, waits for the disk, reads the new file back, keeps the old one as
    // NAME~ when asked (a second name made before the rename, so the name is never missing),
    // renames the new one into place and syncs the folder. False (the directory as it was)
    // when any step fails.
    bool commit(bool keep_old = false);
    // Removes the new file; the directory stays as it was.
    void abandon();
    const std::string& error() const { return error_; }
    // The new file's name while it is being written ("" before begin and after the end).
    const std::string& new_name() const { return new_name_; }

    static constexpr std::size_t block = 1 << 20;

private:
    bool flush();
    bool fail(const std::string& what);
    void remove_leftovers();

    OsFile& current_;
    WriteCall write_;
    OsFile next_;
    std::string target_, new_name_, error_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    DataEnd written_;
    std::uint64_t hash_ = 0, size_at_begin_ = 0;
    bool failed_ = false;
};
