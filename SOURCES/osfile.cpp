// The appender: the one place that adds to the directory file and takes back what failed,
// with care for another writer. The same on every platform; the platform is in OsFile.
#include "osfile.h"
#include "record.h"

bool OsFile::still_named() const {
    if (path_.empty()) return true;
    FileId open, named;
    return identity(open) && os_identity_of(path_.c_str(), named) && open == named;
}

bool OsFile::reopen_append() {
    const std::string path = path_;
    return !path.empty() && open_append(path.c_str());
}

Appender::Appender(OsFile& f, WriteCall write) : f_(f), write_(write) {
    // The file was opened before the user typed the entry; meanwhile its name may have come
    // to lead elsewhere (moved, removed, replaced). The bytes go to what the name leads to
    // now, created when missing and checked as any file opened for adding; the look is
    // made under the lock, so another writer cannot move in between.
    for (int tries = 0;; ++tries) {
        locked_ = f_.lock();
        if (f_.still_named()) break;
        if (locked_) f_.unlock();
        locked_ = false;
        if (tries == 3 || !f_.reopen_append()) {
            failed_ = true;  // nothing goes out, and nothing is confirmed
            break;
        }
    }
    if (!f_.size(before_)) before_ = 0;
}

// kill -9 can stop a write(2) between two pages, leaving the start of an entry that was
// never confirmed behind the last line end of a file that holds entries; every entry added after it would be
// misframed. Such a rest (shorter than an entry, without a Ctrl-Z, which ends the data of
// old files) is cut off before anything is added. Only under the lock: then no other
// writer is in the middle of its write.
void Appender::cut_torn_tail() {
    constexpr std::size_t entry = entry_chars + 1;  // on the disk the line feed has its CR
    if (!locked_ || failed_ || ours_ > 0) return;
    std::uint64_t size = 0;
    if (!f_.size(size) || size == 0) return;
    unsigned char tail[entry];
    const std::size_t n = size < entry ? static_cast<std::size_t>(size) : entry;
    if (f_.read_at(tail, n, size - n) != static_cast<std::ptrdiff_t>(n)) return;
    std::size_t rest = 0;
    while (rest < n && tail[n - 1 - rest] != '\n') ++rest;
    if (rest == 0 || rest == n) return;  // a whole line last, or no line end: no entry cut short
    for (std::size_t i = n - rest; i < n; ++i)
        if (tail[i] == 26) return;
    if (f_.truncate(size - rest) && f_.sync()) before_ = size - rest;
}

Appender::~Appender() {
    if (!done_) rollback();
    if (locked_) f_.unlock();
}

bool Appender::append(const void* data, std::size_t n) {
    if (failed_ || done_) return false;
    const std::ptrdiff_t w = write_(f_, data, n);
    if (w > 0) {
        const auto got = static_cast<std::uint64_t>(w);
        std::uint64_t at = 0;
        // With a file opened for adding, the position after a write is where it ended; an
        // unknown position leaves nothing that could safely be cut.
        if (f_.position(at) && at >= got) {
            if (ours_ == 0) {
                start_ = at - got;
                placed_ = true;
            }
            end_ = at;
        } else {
            placed_ = false;
        }
        ours_ += got;
    }
    if (w != static_cast<std::ptrdiff_t>(n)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool Appender::commit() {
    if (done_) return false;
    if (!failed_ && f_.sync()) {
        done_ = true;
        return true;
    }
    rollback();
    return false;
}

void Appender::rollback() {
    if (done_) return;
    done_ = true;
    if (ours_ == 0 || !placed_) return;
    // Ours alone when our bytes lie together and nothing stands behind them.
    std::uint64_t size = 0;
    if (end_ - start_ == ours_ && f_.size(size) && size == end_) {
        if (f_.truncate(start_)) f_.sync();
    }
}
