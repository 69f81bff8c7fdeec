// Entries gathered, the directory looked at, and the append.
#include "import.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "textfile.h"

namespace exchange {

Spool::~Spool() {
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
    if (!tmp_ && mem_.size() + entry_bytes > memory_bound) {
        tmp_ = open_temporary();
        if (!tmp_ || std::fwrite(mem_.data(), 1, mem_.size(), tmp_) != mem_.size()) return false;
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

bool look_at(const char* path, DirectoryState& st) {
    st = DirectoryState{};
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return !ec;
    st.exists = true;
    TextFile f;
    if (!f.open_read(path)) return false;
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[TextFile::block]);
    for (std::size_t n; (n = f.read(buf.get(), TextFile::block)) > 0;) st.chars += n;
    st.mark_at = f.end_mark_at();
    return true;
}

std::string refusal(const DirectoryState& st) {
    if (st.mark_at >= 0)
        return "a Ctrl-Z at byte " + std::to_string(st.mark_at + 1) + " (behind entry " +
               std::to_string(st.chars / entry_chars) + ") ends the data there: entries added behind it "
               "would be hidden from Find and View";
    if (st.chars % entry_chars != 0)
        return "the file ends in a torn entry (" + std::to_string(st.chars % entry_chars) +
               " characters behind entry " + std::to_string(st.chars / entry_chars) +
               "): entries added behind it would be misread";
    return "";
}

bool append_entries(const char* path, Spool& spool, std::string& err, WriteCall write) {
    OsFile file;
    errno = 0;
    if (!file.open_append(path)) {
        err = "cannot open or create the file";
        if (errno) err += std::string(": ") + std::strerror(errno);
        return false;
    }
    Appender add(file, write);
    // Looked at again under the lock: what another writer did in the meantime counts.
    DirectoryState st;
    if (!look_at(path, st)) {
        err = "cannot read the file";
        return false;
    }
    if (const std::string why = refusal(st); !why.empty()) {
        err = why;
        return false;
    }
    const bool written = spool.each_chunk([&](const char* data, std::size_t n) { return add.append(data, n); });
    if (!written) {
        add.rollback();
        err = "writing failed; the file is as it was before";
        if (errno) err += std::string(" (") + std::strerror(errno) + ")";
        return false;
    }
    if (!add.commit()) {
        err = "the disk refused the entries; the file is as it was before";
        return false;
    }
    return true;
}

} // namespace exchange
