// The file services on Windows: CreateFileW and its relatives. Handles are binary (the text
// stream above does CR LF itself), so the bytes on disk are the same as on POSIX systems.
// Every open shares deleting, so that a new directory can be put in the place of one that
// another Karvex has open.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iterator>
#include <string>

#include "osfile.h"

namespace {

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

std::string utf8_name(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

bool id_of(HANDLE h, FileId& id, DWORD* attributes = nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    if (attributes) *attributes = info.dwFileAttributes;
    return true;
}

// Whether the file lies on a file system of no size: under Wine, one of the kernel's pseudo
// file systems (/proc, /sys), whose files look ordinary but act on the system when written.
// Asked of the volume the handle is on (NtQueryVolumeInformationFile, FileFsSizeInformation).
bool on_pseudo_file_system(HANDLE h) {
    struct SizeInfo {
        LARGE_INTEGER total, available;
        ULONG sectors_per_unit, bytes_per_sector;
    } info{};
    struct Status {
        LONG status;
        ULONG_PTR information;
    } io{};
    using Query = LONG(WINAPI*)(HANDLE, Status*, void*, ULONG, int);
    static const Query query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryVolumeInformationFile")));
    constexpr int file_fs_size_information = 3;
    if (!query || query(h, &io, &info, sizeof info, file_fs_size_information) < 0) return false;
    return info.total.QuadPart == 0;
}

// Opens path; only an ordinary file on a disk is kept (not a directory, a device such as
// NUL or CON, a pipe, a pseudo file), and only when the name still leads to the file that
// was opened.
HANDLE open_ordinary(const char* path, DWORD access, DWORD disposition) {
    const std::wstring name = wide_name(path);
    if (name.empty()) return INVALID_HANDLE_VALUE;
    HANDLE h = CreateFileW(name.c_str(), access | FILE_READ_ATTRIBUTES, share_all, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    FileId id, named;
    DWORD attributes = 0;
    bool ok = GetFileType(h) == FILE_TYPE_DISK && id_of(h, id, &attributes) &&
              !(attributes & FILE_ATTRIBUTE_DIRECTORY) && !on_pseudo_file_system(h);
    ok = ok && os_identity_of(path, named) && named == id;
    if (!ok) {
        CloseHandle(h);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

OVERLAPPED at_offset(std::uint64_t at) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    return o;
}

} // namespace

bool OsFile::open_append(const char* path) {
    close();
    path_ = path;
    created_ = false;
    constexpr DWORD access = GENERIC_WRITE | GENERIC_READ;
    HANDLE h = open_ordinary(path, access, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        h = open_ordinary(path, access, CREATE_NEW);
        created_ = unsynced_name_ = h != INVALID_HANDLE_VALUE;
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) h = open_ordinary(path, access, OPEN_EXISTING);
    }
    h_ = reinterpret_cast<std::intptr_t>(h);
    return is_open();
}

bool OsFile::create_beside(const char* path, const OsFile& like) {
    close();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle(like.h_), &info)) return false;
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = info.dwFileAttributes & kept ? info.dwFileAttributes & kept : FILE_ATTRIBUTE_NORMAL;
    const std::wstring name = wide_name(path);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, CREATE_NEW, attributes,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    h_ = reinterpret_cast<std::intptr_t>(h);
    path_ = path;
    return true;
}

bool OsFile::open_read(const char* path) {
    close();
    h_ = reinterpret_cast<std::intptr_t>(open_ordinary(path, GENERIC_READ, OPEN_EXISTING));
    return is_open();
}

void OsFile::close() {
    remove_if_new_and_empty();
    if (locked_) unlock();
    if (is_open()) CloseHandle(handle(h_));
    h_ = none;
    created_ = unsynced_name_ = false;
}

std::ptrdiff_t OsFile::read_at(void* dst, std::size_t n, std::uint64_t at) const {
    // An offset given: the read starts there, whatever the file pointer.
    OVERLAPPED where = at_offset(at);
    DWORD got = 0;
    const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    // With an offset, the end of the file is an error of its own rather than 0 bytes.
    if (!ReadFile(handle(h_), dst, want, &got, &where)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t OsFile::write(const void* data, std::size_t n) {
    // An offset of all ones writes at the file's end as one operation, as an append-only
    // handle would; the file pointer is left behind the bytes written.
    OVERLAPPED at = at_offset(~std::uint64_t{0});
    DWORD done = 0;
    const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (!WriteFile(handle(h_), data, want, &done, &at)) return -1;
    return static_cast<std::ptrdiff_t>(done);
}

void OsFile::start_writeback() {}

bool OsFile::sync() {
    unsynced_name_ = false;
    return FlushFileBuffers(handle(h_)) != 0;
}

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
    HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = id_of(h, id);
    CloseHandle(h);
    return ok;
}

bool os_same_file(const char* a, const char* b) {
    FileId x, y;
    return os_identity_of(a, x) && os_identity_of(b, y) && x == y;
}

bool os_stream_is_file(int stream, const char* path) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(stream));
    FileId open, named;
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK && id_of(h, open) &&
           os_identity_of(path, named) && open == named;
}

bool OsFile::truncate(std::uint64_t bytes) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(bytes);
    return SetFilePointerEx(handle(h_), to, nullptr, FILE_BEGIN) && SetEndOfFile(handle(h_));
}

LockTry OsFile::try_lock() {
    if (locked_) return LockTry::taken;
    OVERLAPPED at = at_offset(lock_byte);
    if (LockFileEx(handle(h_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        locked_ = true;
        return LockTry::taken;
    }
    const DWORD e = GetLastError();
    return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? LockTry::held_elsewhere : LockTry::unsupported;
}

void OsFile::unlock() {
    if (!locked_) return;
    OVERLAPPED at = at_offset(lock_byte);
    UnlockFileEx(handle(h_), 0, 1, 0, &at);
    locked_ = false;
}

std::string os_link_target(const std::string& path) {
    const std::wstring name = wide_name(path.c_str());
    HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path;
    std::wstring final(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= final.size()) return path;
    final.resize(n);
    // \\?\C:\... as C:\...; a share's \\?\UNC\server\... as \\server\...
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) final = L"\\\\" + final.substr(8);
    else if (final.rfind(L"\\\\?\\", 0) == 0) final = final.substr(4);
    // Only a name that leads to the same file is taken (a link of the last part followed).
    FileId a, b;
    const std::string target = utf8_name(final);
    if (target.empty() || !os_identity_of(path.c_str(), a) || !os_identity_of(target.c_str(), b) || !(a == b))
        return path;
    return target;
}

namespace {

// One rename that replaces a file other programs have open (sharing its deletion), as POSIX
// systems rename: NtSetInformationFile with FileRenameInformationEx and POSIX semantics
// (Windows 10 1709 on, NTFS). False where the system or the file system has it not.
bool rename_posix(const std::wstring& from, const std::wstring& to) {
    using Set = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, int);
    static const Set set = reinterpret_cast<Set>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    if (!set) return false;
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(to.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return false;
    full.resize(n);
    const std::wstring nt = full.rfind(L"\\\\?\\", 0) == 0 ? L"\\??\\" + full.substr(4)
                            : full.rfind(L"\\\\", 0) == 0   ? L"\\??\\UNC\\" + full.substr(2)
                                                             : L"\\??\\" + full;
    struct Rename {
        ULONG flags;
        HANDLE root;
        ULONG length;
        WCHAR name[1];
    };
    std::string buf(sizeof(Rename) + nt.size() * sizeof(WCHAR), '\0');
    auto* info = reinterpret_cast<Rename*>(buf.data());
    constexpr ULONG replace_if_exists = 1, posix_semantics = 2;
    constexpr int file_rename_information_ex = 65;
    info->flags = replace_if_exists | posix_semantics;
    info->length = static_cast<ULONG>(nt.size() * sizeof(WCHAR));
    nt.copy(info->name, nt.size());
    HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    struct {
        LONG status;
        ULONG_PTR information;
    } io{};
    const LONG status = set(h, &io, info, static_cast<ULONG>(buf.size()), file_rename_information_ex);
    CloseHandle(h);
    return status >= 0;
}

bool move_file(const std::wstring& from, const std::wstring& to, DWORD flags) {
    // Another program may hold a file without sharing its deletion for a moment (a virus
    // scanner, an indexer): a few tries over a second.
    for (int tries = 0;; ++tries) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD e = GetLastError();
        if (tries == 20 || (e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION)) return false;
        Sleep(50);
    }
}

} // namespace

bool os_replace(const char* from, const char* to) {
    const std::wstring src = wide_name(from), dst = wide_name(to);
    if (rename_posix(src, dst)) return true;
    if (move_file(src, dst, MOVEFILE_REPLACE_EXISTING)) return true;
    // Where a file that is open cannot be replaced (before Windows 10, FAT, Wine): the old
    // file is moved aside first (an open file may be renamed when its openers share its
    // deletion), then the new one put in its place. The name is missing for that moment.
    const std::wstring aside = dst + L".old-" + std::to_wstring(os_unique());
    if (!move_file(dst, aside, 0)) return false;
    if (!move_file(src, dst, 0)) {
        move_file(aside, dst, 0);
        return false;
    }
    DeleteFileW(aside.c_str());  // gone once the last opener closes it
    return true;
}

bool os_link_or_copy(const char* from, const char* to) {
    const std::wstring src = wide_name(from), dst = wide_name(to);
    if (CreateHardLinkW(dst.c_str(), src.c_str(), nullptr)) return true;
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS || e == ERROR_FILE_NOT_FOUND) return false;
    return CopyFileW(src.c_str(), dst.c_str(), TRUE) != 0;
}

bool os_remove(const char* path) { return DeleteFileW(wide_name(path).c_str()) != 0; }

bool os_sync_folder_of(const std::string&) { return true; }

namespace {

// The new file's name, for the console's control handler (which runs on a thread of its own).
wchar_t new_file[32768];
volatile LONG have_new_file = 0;

// Held by os_whole_step, so that the handler waits for the step's end.
SRWLOCK in_step = SRWLOCK_INIT;

BOOL WINAPI remove_new_file(DWORD) {
    AcquireSRWLockExclusive(&in_step);
    if (InterlockedCompareExchange(&have_new_file, 0, 0)) DeleteFileW(new_file);
    ReleaseSRWLockExclusive(&in_step);
    return FALSE;  // then ended as usual
}

} // namespace

void os_note_new_file(const char* path) {
    InterlockedExchange(&have_new_file, 0);
    if (!path) return;
    const std::wstring w = wide_name(path);
    if (w.empty() || w.size() >= std::size(new_file)) return;
    w.copy(new_file, w.size());
    new_file[w.size()] = L'\0';
    InterlockedExchange(&have_new_file, 1);
}

void os_remove_new_file_on_signals() { SetConsoleCtrlHandler(remove_new_file, TRUE); }

bool os_whole_step(const std::function<bool()>& step) {
    AcquireSRWLockExclusive(&in_step);
    const bool ok = step();
    const DWORD e = GetLastError();
    const int en = errno;
    ReleaseSRWLockExclusive(&in_step);
    SetLastError(e);
    errno = en;
    return ok;
}

std::uint64_t os_unique() {
    static std::uint64_t count = 0;
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^ static_cast<std::uint64_t>(t.QuadPart) ^
           (++count << 20);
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
