// The appender: the one place that adds to the directory file and takes back what failed,
// with care for another writer. The same on every platform; the platform is in OsFile.
#include "osfile.h"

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
