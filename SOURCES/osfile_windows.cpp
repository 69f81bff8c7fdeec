// The file services on Windows: CreateFileW and its relatives. Handles are binary (the text
// stream above does CR LF itself), so the bytes on disk are the same as on POSIX systems.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

#include "osfile.h"

namespace {

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// A name as UTF-16: UTF-8 when it is valid UTF-8, else the ANSI code page (what a command
// line gives).
std::wstring wide_name(const char* path) {
    for (UINT cp : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int n = MultiByteToWideChar(cp, flags, path, -1, nullptr, 0);
        if (n <= 0) continue;
        std::wstring w(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(cp, flags, path, -1, w.data(), n);
        w.resize(static_cast<std::size_t>(n - 1));
        return w;
    }
    return {};
}

bool id_of(HANDLE h, FileId& id, DWORD* attributes = nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    if (attributes) *attributes = info.dwFileAttributes;
    return true;
}

// Opens path; only an ordinary file on a disk is kept (not a directory, a device such as
// NUL or CON, a pipe), and only when the name still leads to the file that was opened.
HANDLE open_ordinary(const char* path, DWORD access, DWORD disposition) {
    const std::wstring name = wide_name(path);
    if (name.empty()) return INVALID_HANDLE_VALUE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE h = CreateFileW(name.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    FileId id, named;
    DWORD attributes = 0;
    bool ok = GetFileType(h) == FILE_TYPE_DISK && id_of(h, id, &attributes) &&
              !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    ok = ok && os_identity_of(path, named) && named == id;
    if (!ok) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// The writers' lock is one byte far beyond any directory's end, so that readers, which
// Windows would keep out of a locked range, are never held up by it.
constexpr DWORD lock_low = 0xFFFFFFFE, lock_high = 0x7FFFFFFF;

} // namespace

bool OsFile::open_append(const char* path) {
    close();
    path_ = path;
    // Read access too, for the check of a torn last entry (read_at); a file that may only
    // be written is still taken.
    HANDLE h = open_ordinary(path, GENERIC_WRITE | GENERIC_READ, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) h = open_ordinary(path, GENERIC_WRITE, OPEN_ALWAYS);
    h_ = reinterpret_cast<std::intptr_t>(h);
    return is_open();
}

bool OsFile::open_read(const char* path) {
    close();
    h_ = reinterpret_cast<std::intptr_t>(open_ordinary(path, GENERIC_READ, OPEN_EXISTING));
    return is_open();
}

void OsFile::close() {
    if (is_open()) CloseHandle(handle(h_));
    h_ = none;
}

std::ptrdiff_t OsFile::read_at(void* dst, std::size_t n, std::uint64_t at) const {
    // An offset given: the read starts there, whatever the file pointer.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    // With an offset, the end of the file is an error of its own rather than 0 bytes.
    if (!ReadFile(handle(h_), dst, want, &got, &where)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t OsFile::read_cached(void*, std::size_t, std::uint64_t) const { return -1; }
bool OsFile::can_read_cached() { return false; }
bool OsFile::cached(std::uint64_t, std::uint64_t) const { return true; }

std::ptrdiff_t OsFile::write(const void* data, std::size_t n) {
    // An offset of all ones writes at the file's end as one operation, as an append-only
    // handle would; the file pointer is left behind the bytes written.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFF;
    at.OffsetHigh = 0xFFFFFFFF;
    DWORD done = 0;
    const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (!WriteFile(handle(h_), data, want, &done, &at)) return -1;
    return static_cast<std::ptrdiff_t>(done);
}

bool OsFile::sync() { return FlushFileBuffers(handle(h_)) != 0; }

bool OsFile::size(std::uint64_t& bytes) const {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(handle(h_), &s)) return false;
    bytes = static_cast<std::uint64_t>(s.QuadPart);
    return true;
}

bool OsFile::position(std::uint64_t& at) const {
    LARGE_INTEGER zero{}, p;
    if (!SetFilePointerEx(handle(h_), zero, &p, FILE_CURRENT)) return false;
    at = static_cast<std::uint64_t>(p.QuadPart);
    return true;
}

bool OsFile::identity(FileId& id) const { return id_of(handle(h_), id); }

bool os_identity_of(const char* path, FileId& id) {
    const std::wstring name = wide_name(path);
    if (name.empty()) return false;
    HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = id_of(h, id);
    CloseHandle(h);
    return ok;
}

bool OsFile::truncate(std::uint64_t bytes) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(bytes);
    return SetFilePointerEx(handle(h_), to, nullptr, FILE_BEGIN) && SetEndOfFile(handle(h_));
}

bool OsFile::lock() {
    OVERLAPPED at{};
    at.Offset = lock_low;
    at.OffsetHigh = lock_high;
    return LockFileEx(handle(h_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

void OsFile::unlock() {
    OVERLAPPED at{};
    at.Offset = lock_low;
    at.OffsetHigh = lock_high;
    UnlockFileEx(handle(h_), 0, 1, 0, &at);
}

bool os_is_terminal(int stream) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(stream));
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

void os_binary_stdout() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

void os_binary_stdin() { _setmode(_fileno(stdin), _O_BINARY); }

OsQuietSignals::OsQuietSignals() {}
OsQuietSignals::~OsQuietSignals() {}
