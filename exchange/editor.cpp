// Running the editor, on POSIX systems and on Windows.
#include "editor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "osfile.h"

namespace exchange::edit {

#ifdef _WIN32

namespace {

// Going through std::u8string makes the path constructor read the bytes as UTF-8; a plain char
// string would be read in the system's code page.
std::wstring wide(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

// The wide environment is read and handed on as UTF-8, which wide() turns back when the command
// line is built. Unset and empty variables both give an empty string, so the caller needs one
// test.
std::string env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    if (!v || !*v) return "";
    const std::u8string s = std::filesystem::path(v).u8string();
    return std::string(s.begin(), s.end());
}

} // namespace

std::string editor_command() {
    for (const wchar_t* name : {L"VISUAL", L"EDITOR"})
        if (std::string v = env(name); !v.empty()) return v;
    return default_editor;
}

int run_editor(const std::string& command, const std::filesystem::path& file, std::string& why) {
    // cmd /s /c "LINE": the outer quotes are taken off and LINE is run as typed.
    const wchar_t* comspec = _wgetenv(L"ComSpec");
    // The quotes nest: for the command vim -u NONE and the file C:\T\a.txt, the part after /c is
    // "vim -u NONE "C:\T\a.txt"", whose last two quotes close the file name and the whole line. /d
    // keeps AutoRun commands from the registry out of the run.
    std::wstring line = L"\"" + std::wstring(comspec && *comspec ? comspec : L"cmd.exe") + L"\" /d /s /c \"" +
                        wide(command) + L" \"" + file.wstring() + L"\"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::fflush(nullptr);
    // Ctrl-C in the console is the editor's while it runs.
    SetConsoleCtrlHandler(nullptr, TRUE);
    // CreateProcessW may write into the command line it is given, hence the mutable line.data()
    // and not a constant string.
    const BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (!made) {
        SetConsoleCtrlHandler(nullptr, FALSE);
        why = "cannot be started (error " + std::to_string(GetLastError()) + ")";
        return -1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    // Starts as a failure, so an exit code that cannot be fetched does not pass for a successful
    // edit.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    SetConsoleCtrlHandler(nullptr, FALSE);
    return static_cast<int>(code);
}

std::FILE* private_text_file(std::filesystem::path& path, std::string& why) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) {
        why = "no temporary folder: " + ec.message();
        return nullptr;
    }
    // Only a name already taken is worth another try; any other error ends the loop at once and is
    // reported with errno still set by _wopen.
    for (int tries = 0; tries < 16; ++tries) {
        char name[40];
        std::snprintf(name, sizeof name, "karvex-edit-%016llx.txt", static_cast<unsigned long long>(os_unique()));
        path = dir / name;
        // _O_EXCL refuses a file that already exists instead of opening it. _O_BINARY matters
        // because TextOut writes CR LF itself, and text mode would add a second CR.
        const int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) return _fdopen(fd, "w+b");
        if (errno != EEXIST) break;
    }
    why = "cannot make a file in " + dir.string() + ": " + std::strerror(errno);
    return nullptr;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return _wfopen(path.c_str(), std::filesystem::path(mode).c_str());
}

#else

std::string editor_command() {
    for (const char* name : {"VISUAL", "EDITOR"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return default_editor;
}

int run_editor(const std::string& command, const std::filesystem::path& file, std::string& why) {
    // As system() does: the keys that end a program are the editor's while it runs.
    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Ignored before the fork, so no moment is left in which Ctrl-C ends this program while the
    // editor runs.
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    std::fflush(nullptr);
    // sh -c 'COMMAND "$@"' COMMAND FILE: the file is one word, whatever characters it has.
    const std::string script = command + " \"$@\"";
    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so the child must put the old actions back
        // or the editor would never see Ctrl-C.
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        execl("/bin/sh", "sh", "-c", script.c_str(), command.c_str(), file.c_str(), static_cast<char*>(nullptr));
        // _exit leaves the parent's exit handlers and stdio buffers, copied by fork, alone. 127 is
        // also the shell's status for a command not found, so both cases get the same message
        // below.
        _exit(127);
    }
    int status = 0;
    pid_t got = -1;
    if (pid > 0)
        while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    // Saved before the sigaction calls can change errno. After a failed fork the wait is skipped,
    // so this is still fork's error.
    const int err = errno;
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (pid < 0 || got < 0) {
        why = std::string("cannot be started: ") + std::strerror(err);
        return -1;
    }
    // This catches a signal that ended the child process itself; a shell that outlives its command
    // reports the signal as 128 plus its number instead, so 130 means signal 2.
    if (WIFSIGNALED(status)) {
        why = std::string("was ended by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
        return -1;
    }
    const int code = WEXITSTATUS(status);
    if (code == 127) why = "cannot be started (the shell found no such command)";
    // The shell's status for a command that a signal ended.
    if (code > 128 && code <= 128 + 64) why = "was ended by signal " + std::to_string(code - 128) + " (" + strsignal(code - 128) + ")";
    // The code may be returned with why filled in, as for 127; edited() then shows why in place of
    // the number.
    return code;
}

std::FILE* private_text_file(std::filesystem::path& path, std::string& why) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) {
        const char* named = std::getenv("TMPDIR");
        why = "no temporary folder for the text" + (named ? " (TMPDIR=" + std::string(named) + ")" : std::string()) +
              ": " + ec.message();
        return nullptr;
    }
    std::string name = (dir / "karvex-edit-XXXXXX.txt").string();
    // The 4 is the length of ".txt", which stays behind the six X that mkstemps replaces inside
    // name itself; path is therefore set from name only afterwards.
    const int fd = mkstemps(name.data(), 4);  // mode 0600
    if (fd < 0) {
        why = "cannot make a file in " + dir.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    path = name;
    return fdopen(fd, "w+b");
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

#endif

} // namespace exchange::edit
