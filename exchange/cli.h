// What the companion commands share as commands: the table of formats, the option parser
// (GNU style, with --help made from the options and --version), GNU-style messages that
// begin with the program's name, the exit statuses, and the progress line on a
// terminal's standard error.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exchange {

// ---- The formats ----

enum class Format { vcard, csv, abook, text, vdir };
enum class Direction { read, write };

// One row a format. Lists are words separated by spaces.
struct FormatRow {
    Format format;
    std::string_view names;       // what --format takes (in any case); the first is shown
    std::string_view extensions;  // the file name extensions it is known by (in any case)
    std::string_view file_names;  // whole file names it is known by
    std::string_view read_as;     // what is read, for --help; "" when it cannot be read
    std::string_view written_as;  // what is written; "" when it cannot be written

    std::string_view name() const { return names.substr(0, names.find(' ')); }
    bool can(Direction d) const { return !(d == Direction::read ? read_as : written_as).empty(); }
};

// Every format, in the order --help shows them.
std::span<const FormatRow> formats();
const FormatRow& row_of(Format f);
// The format one of whose names is name, or null.
const FormatRow* format_named(std::string_view name);
// The format that can go direction d and that the file's name tells (its extension, or
// the whole name), or null.
const FormatRow* format_of_path(std::string_view path, Direction d);
// The shown names of the formats that can go direction d: "vcard, csv or abook".
std::string format_list(Direction d);

} // namespace exchange

namespace exchange::cli {

inline constexpr int ok = 0, bad_data = 1, bad_usage = 2;

// The program's name in messages.
extern const char* prog;
// Karvex's version, as the build gives it.
extern const char* const karvex_version;

// "prog: text" on standard error.
void say(const std::string& text);
// What a command gives the writers' lock to call while it waits: says once, of file, that
// another writer holds it and for how long at most it is waited for.
std::function<void()> waiting_message(const std::string& file);
// A usage error: the message, the hint at --help, status 2.
[[noreturn]] void usage_error(const std::string& text);

// ---- Options ----

// An option: --NAME for a flag; --NAME=VALUE or --NAME VALUE for one with a value.
struct Option {
    std::string name;   // without the dashes
    std::string value;  // the value's name in --help ("PATH"); "" for a flag, which takes none
    std::string help;   // what it does, for --help (wrapped there)
    // Takes the value ("" for a flag); returns why it is refused, "" when it is taken.
    std::function<std::string(std::string_view value)> take;
};

// A flag that sets on.
Option flag(std::string name, std::string help, bool& on);
// A value kept as it is given.
Option text(std::string name, std::string value, std::string help, std::string& into);
// A value that is one of a few words (in any case), each standing for a T.
template <typename T>
Option choice(const std::string& name, std::string value, std::string help,
              std::vector<std::pair<std::string_view, T>> words, T& into);
// --format=FORMAT: any name of a format that can go direction d.
Option format_option(Direction d, std::string help, std::optional<Format>& into);

// What a command's --help says around its options.
struct Command {
    const char* name;                   // the program's name, in messages
    const char* operands;               // the usage line's end: "[OUTPUT]", "INPUT..."
    std::string about;                  // what it does, before the options
    std::string details;                // after the options and the formats; may be ""
    std::optional<Direction> formats;   // the formats --help lists, if any
};

// What the words of a command line gave.
struct Parsed {
    enum class Outcome { run, help, version, usage_error };
    Outcome outcome = Outcome::run;
    std::vector<std::string> operands;  // the words that are not options, in order
    std::string error;                  // for usage_error, the message
};

// Takes the words (argv without the program's name) in order: each option's take is
// called as its word comes, until the end, --help, --version or the first usage error
// (an unknown option, a missing value, a value given to a flag or refused by take). "--"
// ends the options; "-" is an operand (standard input or output).
Parsed parse(std::span<const Option> options, std::span<const char* const> words);

// --help's text: the usage line, about, the options (with --help and --version), the
// formats, details.
std::string help_text(const Command& cmd, std::span<const Option> options);

// The command line as a command takes it: sets prog, answers --help and --version
// (status 0) and usage errors (status 2) and exits; otherwise gives the operands.
std::vector<std::string> parse_command_line(const Command& cmd, std::span<const Option> options, int argc,
                                            char** argv);

// ---- Messages ----

// "a", "a or b", "a, b or c".
std::string one_of(std::span<const std::string_view> words);
bool same_word(std::string_view a, std::string_view b);  // equal but for ASCII case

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

template <typename T>
Option choice(const std::string& name, std::string value, std::string help,
              std::vector<std::pair<std::string_view, T>> words, T& into) {
    Option o{name, std::move(value), std::move(help), {}};
    o.take = [name, words = std::move(words), &into](std::string_view v) -> std::string {
        std::vector<std::string_view> shown;
        for (const auto& [word, t] : words) {
            if (same_word(word, v)) {
                into = t;
                return "";
            }
            shown.push_back(word);
        }
        return "invalid argument '" + std::string(v) + "' for '--" + name + "' (" + one_of(shown) + ")";
    };
    return o;
}

} // namespace exchange::cli
