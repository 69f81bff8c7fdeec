// The parts of OsFile that are the same on every platform.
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

void OsFile::remove_if_new_and_empty() {
    if (!created_ || !is_open()) return;
    created_ = false;
    // Under the lock, so that no other writer is adding to it meanwhile; one that waits for
    // the lock finds the name gone and makes the file anew.
    if (!locked_ && try_lock() != LockTry::taken) return;
    std::uint64_t bytes = 1;
    if (size(bytes) && bytes == 0 && still_named()) os_remove(path_.c_str());
}
