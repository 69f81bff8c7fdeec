// Fuzz target for the text stream: the input becomes a file (sometimes placed across the
// 64 KB block boundary among filler or regular entry lines, or repeated past it), which is
// read with getc(), with read() in 68-character pieces as the entry reader takes them, with
// find_piece() for keys that are there, nearly there or not, and with a mix of all these,
// rewind() and other piece sizes. Each must give what a plain decoder gives (every CR
// dropped, the first Ctrl-Z ends the data). At times an entry is added to the file as Add
// adds one, and the file must keep every byte it held, the entry the last whole piece, or,
// when the write system call fails or stops part-way, hold what it held before. Uses only
// the public interface of TextFile.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dat_format.h"
#include "textfile.h"

namespace {

std::string path;

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "fuzz_textfile: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void remove_file() { ::unlink(path.c_str()); }

void write_file(const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("cannot create the test file");
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) fail("cannot write the test file");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string read_file() {
    std::string s;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) fail("cannot open the test file");
    char b[4096];
    for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;) s.append(b, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

// The data as a reader must see it.
std::string decode(const std::string& file) { return oracle::characters(file); }

struct Rng {
    std::uint64_t s;
    std::uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(s >> 33);
    }
};

void open_or_fail(TextFile& f) {
    if (!f.open_read(path.c_str())) fail("open_read failed on a regular file");
}

void check_getc(TextFile& f, const std::string& want) {
    for (std::size_t i = 0; i < want.size(); ++i) {
        int c = f.getc();
        if (c != static_cast<unsigned char>(want[i])) fail("getc differs", static_cast<long>(i), c);
    }
    if (f.getc() != -1) fail("getc past the end of the data");
    if (f.getc() != -1) fail("getc after the end came back");
    std::uint8_t b[8];
    if (f.read(b, sizeof b) != 0) fail("read after the end of the data");
}

void check_pieces(TextFile& f, const std::string& want, std::size_t piece) {
    std::vector<std::uint8_t> b(piece + 1);
    for (std::size_t at = 0;; at += piece) {
        std::size_t expect = at < want.size() ? std::min(piece, want.size() - at) : 0;
        std::size_t got = f.read(b.data(), piece);
        if (got != expect) fail("read gave another piece length", static_cast<long>(at), static_cast<long>(got));
        if (std::memcmp(b.data(), want.data() + at, got) != 0) fail("read piece differs", static_cast<long>(at));
        if (got < piece) break;
    }
    if (f.read(b.data(), piece) != 0 || f.getc() != -1) fail("data after the short piece");
}

// A key for find_piece with pieces of n from position at: the start of a later piece, the
// same with its last byte changed, bytes of no piece in particular, nothing, or a whole piece.
std::string pick_key(const std::string& want, std::size_t at, std::size_t n, Rng& rng) {
    const std::size_t pieces = at + n <= want.size() ? (want.size() - at) / n : 0;
    const std::uint32_t r = rng.next();
    std::size_t k = r % 5 == 0 ? n : (r >> 4) % (std::min<std::size_t>(n, 24) + 1);
    std::string key;
    if (pieces > 0 && r % 4 < 2) {
        key = want.substr(at + (rng.next() % pieces) * n, k);
        if (r % 4 == 1 && !key.empty()) key.back() = static_cast<char>(key.back() ^ (1 << (r >> 12) % 8));
    } else if (r % 4 == 2) {
        for (std::size_t i = 0; i < k; ++i) key.push_back(static_cast<char>(rng.next() % 4 ? 'a' + rng.next() % 3 : rng.next()));
    }
    return key;
}

// One find_piece() from position at against the decoder's pieces; at moves on as it must.
bool check_find(TextFile& f, const std::string& want, std::size_t& at, std::size_t n, const std::string& key) {
    constexpr std::size_t guard = 16;
    std::vector<std::uint8_t> expect(n + guard, 0x5A), piece(n + guard, 0x5A);
    bool found = false;
    std::size_t p = at;
    for (; p + n <= want.size(); p += n) {
        std::memcpy(expect.data(), want.data() + p, n);
        if (want.compare(p, key.size(), key) == 0) {
            found = true;
            p += n;
            break;
        }
    }
    if (!found) {
        std::memcpy(expect.data(), want.data() + p, want.size() - p);
        p = want.size();
    }
    const bool got = f.find_piece(piece.data(), n, reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    if (got != found) fail("find_piece found otherwise", static_cast<long>(at), static_cast<long>(n));
    for (std::size_t i = 0; i < piece.size(); ++i)
        if (piece[i] != expect[i]) fail("find_piece left other bytes in the piece", static_cast<long>(at), static_cast<long>(i));
    at = p;
    return found;
}

// From the start, find_piece() again and again with one key until the data ends; then the
// stream is at its end.
void check_find_all(TextFile& f, const std::string& want, std::size_t n, Rng& rng) {
    f.rewind();
    std::size_t at = 0;
    const std::string key = pick_key(want, 0, n, rng);
    for (int calls = 0; calls < 300; ++calls)
        if (!check_find(f, want, at, n, key)) break;
    if (at == want.size() && f.getc() != -1) fail("data after find_piece reached the end");
}

// getc, reads of many sizes and rewinds in an order of the generator's choosing.
void check_mixed(TextFile& f, const std::string& want, std::size_t line_n, Rng& rng) {
    static const std::size_t sizes[] = {0, 1, 2, 3, 66, 67, 68, 69, 4095, 4096, 65535, 65536, 70000};
    std::vector<std::uint8_t> b(70000);
    std::size_t at = 0;
    for (int step = 0; step < 40; ++step) {
        std::uint32_t r = rng.next();
        if (r % 16 == 0) {
            f.rewind();
            at = 0;
        } else if (r % 7 == 0) {
            std::size_t n = r % 2 ? line_n : 1 + (r >> 8) % 120;
            check_find(f, want, at, n, pick_key(want, at, n, rng));
        } else if (r % 3 == 0) {
            int c = f.getc();
            int expect = at < want.size() ? static_cast<unsigned char>(want[at]) : -1;
            if (c != expect) fail("mixed getc differs", static_cast<long>(at), c);
            if (c >= 0) ++at;
        } else {
            std::size_t n = r % 5 == 0 ? (r >> 8) % 300 : sizes[(r >> 8) % (sizeof sizes / sizeof *sizes)];
            std::size_t expect = at < want.size() ? std::min(n, want.size() - at) : 0;
            std::size_t got = f.read(b.data(), n);
            if (got != expect) fail("mixed read length", static_cast<long>(at), static_cast<long>(got));
            if (std::memcmp(b.data(), want.data() + at, got) != 0) fail("mixed read differs", static_cast<long>(at));
            at += got;
        }
    }
}

// What the write call does in check_add: all, a part (then stops), or fails.
std::size_t write_limit;
bool write_fails;

std::ptrdiff_t limited_write(OsFile& f, const void* data, std::size_t n) {
    if (write_fails) return -1;
    return f.write(data, std::min(n, write_limit));
}

// Adds an entry behind the file as Add does. No byte the file held is lost: it keeps them
// all, completed to a whole piece, and the entry is the last whole piece the reading rules
// give, with the file's end marks behind it; or, where data stands behind a Ctrl-Z, the
// file is as it was and the entry refused. Then an entry whose write the system call lets
// through only in part, or not at all, fails and leaves the file as it was.
void check_add(const std::string& file, Rng& rng) {
    write_fails = false;
    write_limit = SIZE_MAX;
    const std::string entry = oracle::record("Fuzz", "1", "Add") + "\n";
    TextFile w(limited_write);
    if (!w.open_append(path.c_str())) fail("open_append failed");
    const bool added = w.write_entry(entry.data(), entry.size());
    w.close();
    const std::string now = read_file();
    const std::size_t mark = file.find('\x1a');
    const bool hidden = mark != std::string::npos && file.find_first_not_of('\x1a', mark) != std::string::npos;
    if (hidden) {
        if (added || now != file) fail("an entry behind data behind a Ctrl-Z was not refused");
        return;
    }
    if (!added) fail("an entry was refused", static_cast<long>(file.size()));
    const std::string data = file.substr(0, mark), marks = mark == std::string::npos ? "" : file.substr(mark);
    if (now.compare(0, data.size(), data) != 0) fail("a byte of the file was lost");
    if (now.size() < marks.size() || now.compare(now.size() - marks.size(), marks.size(), marks) != 0)
        fail("the end marks did not stay the file's end");
    const std::string chars = decode(now);
    if (chars.size() % entry_chars != 0 || chars.compare(chars.size() - entry.size(), entry.size(), entry) != 0)
        fail("the entry is not the last whole piece", static_cast<long>(chars.size()));

    if (!marks.empty()) return;  // written anew: the appender's cut back does not apply
    write_fails = rng.next() % 3 == 0;
    write_limit = rng.next() % (entry.size() + 1);
    TextFile again(limited_write);
    if (!again.open_append(path.c_str())) fail("open_append failed");
    if (again.write_entry(entry.data(), entry.size())) fail("a write cut short reported success", static_cast<long>(write_limit));
    again.close();
    if (read_file() != now) fail("a failed write left bytes behind", static_cast<long>(write_limit));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    path = "/tmp/fuzz_textfile." + std::to_string(::getpid());
    std::atexit(remove_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::uint64_t h = 1469598103934665603ULL;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
    Rng rng{h};

    // Mostly the input itself; at times behind filler that puts it across the block boundary,
    // among regular entry lines (line_n - 1 characters, CR LF) around that boundary, or
    // repeated until it runs past one block.
    std::string file;
    std::size_t line_n = 68;
    switch (rng.next() % 16) {
    case 12: {
        std::size_t into = size ? rng.next() % (size + 1) : 0;
        file.reserve(TextFile::block + size);
        while (file.size() < TextFile::block - into) file += rng.next() % 4 ? "Entry\n" : "Line\r\n";
        file.resize(TextFile::block - into);
        file += input;
        break;
    }
    case 13:
    case 14: {
        if (rng.next() % 4 == 0) line_n = 2 + rng.next() % 120;
        auto entry = [&] {  // mostly a-d, at times NUL or a high byte
            std::string e;
            for (std::size_t i = 0; i + 1 < line_n; ++i) {
                const std::uint32_t r = rng.next();
                e.push_back(r % 8 ? static_cast<char>('a' + r / 8 % 4) : r % 16 ? '\0' : '\xE9');
            }
            return e + "\r\n";
        };
        const std::size_t before = (TextFile::block - (size ? rng.next() % (size + 1) : 0)) / (line_n + 1) - rng.next() % 3;
        for (std::size_t i = 0; i < before; ++i) file += entry();
        file += input;
        for (std::size_t i = rng.next() % 80; i > 0; --i) file += entry();
        break;
    }
    case 15:
        if (size > 0) {
            std::size_t want = TextFile::block + rng.next() % 300;
            while (file.size() < want) file += input;
            break;
        }
        [[fallthrough]];
    default:
        file = input;
    }
    const std::string want = decode(file);
    write_file(file);

    TextFile f;
    open_or_fail(f);
    check_getc(f, want);
    f.rewind();
    check_pieces(f, want, 68);
    if (file.size() < TextFile::block) {
        f.rewind();
        check_getc(f, want);
    }
    if (line_n != 68) {
        f.rewind();
        check_pieces(f, want, line_n);
    }
    check_find_all(f, want, line_n, rng);
    f.rewind();
    check_mixed(f, want, line_n, rng);
    f.close();
    if (f.is_open() || f.getc() != -1) fail("closed file still reads");

    if (rng.next() % 32 == 0) check_add(file, rng);
    return 0;
}
