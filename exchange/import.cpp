// Entries gathered, the directory looked at, and the append.
#include "import.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "textfile.h"
#include "writer.h"

namespace exchange {

Spool::~Spool() {
    // The stream is closed before its file is removed, since Windows refuses to delete an open
    // file. tmp_name_ is set only when open_temporary() had to make a named file; one from
    // tmpfile() goes away by itself when closed.
    if (tmp_) std::fclose(tmp_);
    if (!tmp_name_.empty()) {
        std::error_code ec;
        std::filesystem::remove(tmp_name_, ec);
    }
}

// A temporary file: tmpfile(), else (Windows' tmpfile() writes to the root of the drive,
// which may be refused) a new file in the temporary directory, removed at the end.
std::FILE* Spool::open_temporary() {
    if (std::FILE* f = std::tmpfile()) return f;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return nullptr;
    std::random_device random;
    for (int tries = 0; tries < 16; ++tries) {
        const std::filesystem::path p = dir / ("karvex-import-" + std::to_string(random()) + ".tmp");
        if (std::filesystem::exists(p, ec)) continue;
        // Opened for writing and reading, because each_chunk() later rewinds this same stream and
        // reads the entries back.
        if (std::FILE* f = std::fopen(p.string().c_str(), "w+b")) {
            tmp_name_ = p.string();
            return f;
        }
    }
    return nullptr;
}

bool Spool::add(const peop& e) {
    char text[entry_chars];
    std::memcpy(text, &e, sizeof(peop));
    text[sizeof(peop)] = '\n';
    // Moves to the temporary file just before the entry that would pass memory_bound. The bytes
    // gathered so far go out first, so file order stays the order of the add() calls, and the
    // spool never returns to memory.
    if (!tmp_ && mem_.size() + entry_bytes > memory_bound) {
        tmp_ = open_temporary();
        if (!tmp_ || std::fwrite(mem_.data(), 1, mem_.size(), tmp_) != mem_.size()) return false;
        // Swapping with an empty string gives the memory back, where clear() could keep its
        // capacity.
        std::string().swap(mem_);
    }
    if (!tmp_) {
        if (mem_.capacity() < memory_bound) mem_.reserve(memory_bound);  // pages taken as filled
        TextFile::encode(text, sizeof text, mem_);
    } else {
        // mem_ is no longer the spool: it holds only this entry's bytes on their way out.
        mem_.clear();
        TextFile::encode(text, sizeof text, mem_);
        if (std::fwrite(mem_.data(), 1, mem_.size(), tmp_) != mem_.size()) return false;
    }
    ++entries_;
    return true;
}

bool look_at(const char* path, DataEnd& end) {
    end = DataEnd{};
    std::error_code ec;
    // A missing file leaves ec clear and so counts as an empty directory (true, with end at its
    // defaults); an error while asking gives false.
    if (!std::filesystem::exists(path, ec)) return !ec;
    OsFile f;
    return f.open_read(path) && scan(f, end);
}

bool append_entries(const char* path, Spool& spool, std::string& err, const Waiting& waiting, WriteCall write,
                    const KeepUnderLock& keep) {
    OsFile file;
    errno = 0;
    if (!file.open_append(path)) {
        err = "cannot open or create the file";
        if (errno) err += std::string(": ") + std::strerror(errno);
        return false;
    }
    // add_entries calls this when it is ready for the data, so keep() sees the directory as it is
    // under the lock, not as it was when the inputs were read.
    const EntrySource entries = [&](const Put& put) {
        if (!keep) return spool.each_chunk([&](const char* data, std::size_t n) { return put(data, n); });
        const Keep goes_in = keep();  // under the lock: the directory as it is now
        if (!goes_in) return false;
        std::string kept;
        return spool.each_chunk([&](const char* data, std::size_t n) {
            kept.clear();
            for (std::size_t at = 0; at + entry_bytes <= n; at += entry_bytes) {
                peop e;
                std::memcpy(&e, data + at, sizeof e);
                if (goes_in(e)) kept.append(data + at, entry_bytes);
            }
            // A chunk with no entry left passes nothing to put but still returns true, as false
            // would end the walk and fail the append.
            return kept.empty() || put(kept.data(), kept.size());
        });
    };
    return add_entries(file, entries, true, waiting, write, &err) == Added::added;
}

bool replace_entries(const char* path, Spool& spool, std::string& err, std::string& backup, const Waiting& waiting) {
    OsFile file;
    errno = 0;
    if (!file.open_append(path)) {
        err = "cannot open or create the file";
        if (errno) err += std::string(": ") + std::strerror(errno);
        return false;
    }
    switch (lock_named(file, waiting)) {
    case Locking::busy:
        err = lock_busy_text();
        return false;
    case Locking::failed: err = "cannot open or create the file"; return false;
    case Locking::locked: break;
    }
    std::uint64_t size = 0;
    // Read after the lock is held, so no other writer changes the size in between. An empty or
    // newly created file gets no backup.
    const bool keep_old = file.size(size) && size > 0;
    Rewrite rw(file);
    // The chain stops at the first failure, so commit() is reached only when every chunk has been
    // written.
    const bool ok = rw.begin() && spool.each_chunk([&](const char* data, std::size_t n) { return rw.write(data, n); }) &&
                    rw.commit(keep_old);
    if (!ok) {
        // With no error from the rewrite itself, the failure came from reading the spool back.
        err = rw.error().empty() ? "the entries could not be had" : rw.error();
        return false;
    }
    backup = keep_old ? os_link_target(path) + "~" : "";
    return true;
}

} // namespace exchange
