// The user's editor, as programs such as crontab -e and git run it, and the private file
// the text is edited in.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

namespace exchange::edit {

// The editor when neither variable names one.
#ifdef _WIN32
inline constexpr const char* default_editor = "notepad";
#else
inline constexpr const char* default_editor = "vi";
#endif

// The editor the user chose: $VISUAL, else $EDITOR, else vi (on Windows notepad). A
// variable set to nothing counts as not set.
std::string editor_command();

// Runs command on file as the shell runs "COMMAND FILE" with FILE one word whatever it
// holds (on POSIX sh -c, so "vim -u NONE" works; on Windows cmd /c), and waits for it. While
// it runs, Ctrl-C and Ctrl-\ go to the editor alone. Its exit status; -1 when it could not
// be started or was ended by a signal (why says which).
int run_editor(const std::string& command, const std::filesystem::path& file, std::string& why);

// A new file in the temporary folder that only its owner can read, for the text; opened
// for writing. Null (why says why) when none can be made.
std::FILE* private_text_file(std::filesystem::path& path, std::string& why);

// Opens a file by a path of any characters (on Windows through its UTF-16 name).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The line end of text files here: CR LF on Windows, where notepad and its peers expect
// it, else LF.
#ifdef _WIN32
inline constexpr const char* text_line_end = "\r\n";
#else
inline constexpr const char* text_line_end = "\n";
#endif

} // namespace exchange::edit
