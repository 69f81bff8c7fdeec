// Directory files for the benchmarks: entries made from their number alone, so a file of
// a given size is always the same, kept in a folder of its own under $TMPDIR (or /tmp) and
// reused while its size and its last entry are as they should be.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "dat_format.h"

namespace benchdat {

inline constexpr std::size_t record_size = sizeof(peop);  // name 15, phone 12, address 40
inline constexpr std::size_t line_size = record_size + 2;  // the record, CR, LF

// The name of entry i: a surname and the entry's number, 14 characters at most.
inline std::string name_of(std::size_t i) {
    static const char* const surnames[16] = {"Kovacs", "Nagy", "Toth", "Szabo", "Horvat", "Varga",
                                             "Kiss", "Molnar", "Nemeth", "Farkas", "Balogh", "Papp",
                                             "Takacs", "Juhasz", "Lakatos", "Meszar"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6s %07zu", surnames[i % 16], i);
    return buf;
}

// The 69 bytes of entry i as Add writes them: each field zero-filled behind its text.
// Some addresses hold code page 437 letters (0x82 e acute, 0x94 o umlaut, 0xA0 a acute).
inline void line_of(std::size_t i, std::uint8_t* out) {
    char tele[16];
    std::snprintf(tele, sizeof tele, "06-%08zu", (i * 7919u) % 100000000u);
    static const char* const streets[8] = {"F\x94 utca", "Kossuth t\x82r", "Pet\224fi s\x82t\xa0ny",
                                           "Main Street", "Ady Endre \xa0t", "Baross utca",
                                           "Vaci \xa0t", "Rose Lane"};
    static const char* const towns[8] = {"Budapest", "Szeged", "Debrecen", "P\202cs", "Gy\x94r",
                                         "Miskolc", "Eger", "Sopron"};
    char adre[64];
    int n = std::snprintf(adre, sizeof adre, "%zu %s, %s", 1 + i % 199, streets[(i / 3) % 8],
                          towns[(i / 5) % 8]);
    std::string e = oracle::entry(name_of(i), std::string_view(tele, 11),
                                  std::string_view(adre, static_cast<std::size_t>(n < 39 ? n : 39)));
    e.copy(reinterpret_cast<char*>(out), line_size);  // always line_size bytes long
}

inline std::string folder(std::size_t entries) {
    const char* t = std::getenv("TMPDIR");
    std::string base = (t && *t) ? t : "/tmp";
    return base + "/karvex-bench/" + std::to_string(entries);
}

// Whether path holds the file of that many entries: its size and its last line.
inline bool is_ready(const std::string& path, std::size_t entries) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != entries * line_size)
        return false;
    if (entries == 0) return true;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t got[line_size], want[line_size];
    bool ok = ::pread(fd, got, line_size, static_cast<off_t>((entries - 1) * line_size)) ==
              static_cast<ssize_t>(line_size);
    ::close(fd);
    line_of(entries - 1, want);
    return ok && std::memcmp(got, want, line_size) == 0;
}

// The folder holding karvex.dat of that many entries, made when it is missing or wrong;
// empty on failure (with a message on stderr).
inline std::string prepare(std::size_t entries) {
    std::string dir = folder(entries);
    std::string cmd = "mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s\n", dir.c_str());
        return {};
    }
    std::string path = dir + "/karvex.dat";
    if (is_ready(path, entries)) return dir;
    std::string tmp = path + ".new";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
        return {};
    }
    static std::uint8_t chunk[line_size * 4096];
    for (std::size_t i = 0; i < entries;) {
        std::size_t k = 0;
        for (; k < 4096 && i < entries; ++k, ++i) line_of(i, chunk + k * line_size);
        if (std::fwrite(chunk, line_size, k, f) != k) {
            std::fclose(f);
            std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
            return {};
        }
    }
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return {};
    }
    return dir;
}

} // namespace benchdat
