// The import's side of the directory file: entries gathered (in memory up to a bound, then
// in a temporary file, so memory does not grow with their number), the directory looked at
// by the reading rules (data behind a Ctrl-Z would hide what is added), and the addition
// itself, by the writers' one policy (writer.h) as a rewrite: the directory and the new
// entries written anew beside it and put in its place in one rename, so that an import is
// whole or nothing even when it is killed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "record.h"
#include "writer.h"

namespace exchange {

class Spool {
public:
    Spool() = default;
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Adds one entry; false when it could not be kept (no temporary file).
    bool add(const peop& e);
    std::uint64_t entries() const { return entries_; }

    // Calls write(data, n) with the entries' bytes on disk, each call whole entries and at
    // most chunk bytes; false when write did, or reading back failed.
    template <typename Write>
    bool each_chunk(Write write);

    // The memory kept before a temporary file is used; the size of each write.
    static constexpr std::size_t memory_bound = 8u << 20;
    static constexpr std::size_t chunk = (1u << 20) / entry_bytes * entry_bytes;

private:
    std::FILE* open_temporary();

    std::string mem_;
    std::FILE* tmp_ = nullptr;
    std::string tmp_name_;  // the temporary file's name when it has to be removed
    std::uint64_t entries_ = 0;
};

// What the directory at path holds now, by the reading rules (nothing when it is missing):
// false when it is there but cannot be read.
bool look_at(const char* path, DataEnd& end);

// Adds the spool to the directory at path (created when missing), by the one policy, as a
// rewrite. On failure, err says why, and the file is as it was. waiting is called while
// another writer holds the lock.
// keep, when given, is asked under the writers' lock (what the directory holds then) for
// the test each entry must pass to go in.
using Keep = std::function<bool(const peop& e)>;
using KeepUnderLock = std::function<Keep()>;
bool append_entries(const char* path, Spool& spool, std::string& err, const Waiting& waiting = {},
                    WriteCall write = os_write, const KeepUnderLock& keep = {});

// Puts the spool's entries in the place of everything the directory at path held (created
// when missing), through the rewrite under the writers' lock; the previous file is kept as
// NAME~ (backup says its name, "" when there was none). On failure, err says why, and the
// file is as it was.
bool replace_entries(const char* path, Spool& spool, std::string& err, std::string& backup,
                     const Waiting& waiting = {});

template <typename Write>
bool Spool::each_chunk(Write write) {
    if (!tmp_) {
        for (std::size_t at = 0; at < mem_.size(); at += chunk)
            if (!write(mem_.data() + at, std::min(chunk, mem_.size() - at))) return false;
        return true;
    }
    if (std::fflush(tmp_) != 0 || std::fseek(tmp_, 0, SEEK_SET) != 0) return false;
    std::string buf(chunk, '\0');
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, chunk, tmp_);
        if (n == 0) return !std::ferror(tmp_);
        if (n % entry_bytes != 0 || !write(buf.data(), n)) return false;
    }
}

// Calls f with each entry of the spool, as its record; false when f did, or reading back
// failed.
template <typename F>
bool each_entry(Spool& spool, F f) {
    return spool.each_chunk([&](const char* data, std::size_t n) {
        for (std::size_t at = 0; at + entry_bytes <= n; at += entry_bytes) {
            peop e;
            std::memcpy(&e, data + at, sizeof e);
            if (!f(e)) return false;
        }
        return true;
    });
}

} // namespace exchange
