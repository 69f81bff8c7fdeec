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
