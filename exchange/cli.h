// What karvex-export and karvex-import share as commands: GNU-style messages that begin
// with the program's name, the exit statuses, option words, --version, and the progress
// line on a terminal's standard error.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace exchange::cli {

inline constexpr int ok = 0, bad_data = 1, bad_usage = 2;

// The program's name in messages.
extern const char* prog;
// Karvex's version, as the build gives it.
extern const char* const karvex_version;

// The extension of a file name in lower case, with its dot (".vcf"); "" when it has none.
std::string lower_extension(const std::string& path);

// "prog: text" on standard error.
void say(const std::string& text);
// A usage error: the message, the hint at --help, status 2.
[[noreturn]] void usage_error(const std::string& text);
// "prog (Karvex) 0.95" and the licence lines.
void version();

// Takes an option's value from "--opt=VALUE" or the next word; name is "--opt".
// Returns true when arg is that option (the value in value); a missing value is a usage
// error.
bool option_value(std::string_view arg, std::string_view name, int& i, int argc, char** argv, std::string& value);

// A line on standard error, rewritten at most a few times a second, when standard error
// is a terminal; cleared by done().
class Progress {
public:
    explicit Progress(const char* what);
    void tick(std::uint64_t count) {
        if (on_ && (count & 0x3FFF) == 0) show(count);
    }
    void done();

private:
    void show(std::uint64_t count);
    bool on_, shown_ = false;
    const char* what_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace exchange::cli
