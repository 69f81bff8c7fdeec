// The formats, the option parser, the messages and the progress line of the companion
// commands.
#include "cli.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "osfile.h"
#include "writer.h"

#if !defined(KARVEX_VERSION) || !defined(KARVEX_COPYRIGHT)
#error "KARVEX_VERSION and KARVEX_COPYRIGHT are given by the build (project() and LICENSE)"
#endif

namespace exchange {
namespace {

// Holds the table of file formats and the command-line handling shared by the commands. Format
// lookup by name or path, the lists in error messages and the format part of the help all read
// this table, so a new row reaches all of them; lookups return the first row that matches.
// parse_command_line() sets prog, lets parse() run each option's take function, and then either
// returns the operands or ends the program with help, version or a usage error. Names, extensions
// and file names are lists of words separated by spaces.
constexpr std::array<FormatRow, 5> format_rows{{
    {Format::vcard, "vcard vcf", ".vcf .vcard", "", "vCard 2.1, 3.0 or 4.0", "vCard 4.0"},
    {Format::csv, "csv", ".csv", "", "CSV as address books and spreadsheets write it, or --columns",
     "CSV (RFC 4180) with a header row"},
    {Format::abook, "abook addressbook", ".abook", "addressbook", "abook's address-book file",
     "abook's address-book file"},
    {Format::text, "text", ".txt .tsv", "", "karvex-export's text, each field as it stands",
     "one entry a line, fields separated by tabs"},
    {Format::vdir, "vdir", "", "", "a folder's .vcf files (an INPUT that is a folder is read so)",
     "a folder of vCard 4.0 files, one a contact (vdirsyncer, khard)"},
}};

// Calls f with each word of a list.
template <typename F>
void each_word(std::string_view list, F f) {
    // For "vcard vcf" the first pass calls f with "vcard" and removes six characters. The last
    // word has no space after it, so min() turns npos into the list's size. Doubled spaces give an
    // empty word, which is skipped.
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(' '), list.size());
        if (end > 0) f(list.substr(0, end));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
}

// Compares without regard to ASCII case. An empty word matches nothing, since each_word() never
// passes one on.
bool has_word(std::string_view list, std::string_view word) {
    bool found = false;
    each_word(list, [&](std::string_view w) { found = found || cli::same_word(w, word); });
    return found;
}

} // namespace

std::span<const FormatRow> formats() { return format_rows; }

const FormatRow& row_of(Format f) {
    for (const FormatRow& row : format_rows)
        if (row.format == f) return row;
    std::abort();  // every Format has its row
}

const FormatRow* format_named(std::string_view name) {
    for (const FormatRow& row : format_rows)
        if (has_word(row.names, name)) return &row;
    return nullptr;
}

// The extension is compared with its dot, so "a.VCF" finds ".vcf", while a file named just ".vcf"
// has no extension to std::filesystem and matches nothing. A row with neither extensions nor file
// names, such as vdir, is never chosen from a path. Null means that the path tells no format.
const FormatRow* format_of_path(std::string_view path, Direction d) {
    const std::filesystem::path p{std::string(path)};
    const std::string ext = p.extension().string(), file = p.filename().string();
    for (const FormatRow& row : format_rows) {
        if (!row.can(d)) continue;
        if ((!ext.empty() && has_word(row.extensions, ext)) || has_word(row.file_names, file)) return &row;
    }
    return nullptr;
}

std::string format_list(Direction d) {
    std::vector<std::string_view> names;
    for (const FormatRow& row : format_rows)
        if (row.can(d)) names.push_back(row.name());
    return cli::one_of(names);
}

} // namespace exchange

namespace exchange::cli {

const char* const karvex_version = KARVEX_VERSION;
// Points at the command's own name once parse_command_line() has run; the text isn't copied, so it
// must outlive every message.
const char* prog = "karvex";

void say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", prog, text.c_str()); }

// Doesn't return: std::exit runs no destructors of the callers' local objects.
void usage_error(const std::string& text) {
    say(text);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", prog);
    std::exit(bad_usage);
}

std::function<void()> waiting_message(const std::string& file) {
    // The file name is captured by value because the function may be called after
    // waiting_message() has returned. told lives in the function object, so repeated calls print
    // one message, but a copy made before the first call would print its own.
    return [file, told = false]() mutable {
        if (!told) say(file + ": waiting for another writer to finish (at most " + std::to_string(lock_wait_ms / 1000) +
                       " seconds)");
        told = true;
    };
}

bool same_word(std::string_view a, std::string_view b) {
    // Folds only A to Z, whatever the locale; other bytes must be equal. The sizes are compared
    // first because std::equal would otherwise read past the end of a shorter b.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

std::string one_of(std::span<const std::string_view> words) {
    std::string s;
    for (std::size_t k = 0; k < words.size(); ++k) {
        // Three words give "a, b or c", two give "a or b", and one stands alone.
        if (k > 0) s += k + 1 == words.size() ? " or " : ", ";
        s += words[k];
    }
    return s;
}

// ---- Options ----

Option flag(std::string name, std::string help, bool& on) {
    // The empty value name marks an option without an argument, which parse() relies on to refuse
    // "--name=x". The variable is held by reference and must outlive the option; the empty string
    // returned means accepted.
    return {std::move(name), "", std::move(help), [&on](std::string_view) {
                on = true;
                return std::string();
            }};
}

Option text(std::string name, std::string value, std::string help, std::string& into) {
    return {std::move(name), std::move(value), std::move(help), [&into](std::string_view v) {
                into = std::string(v);
                return std::string();
            }};
}

// Tells an unknown name from a known format that can't be used in direction d; both messages list
// those that can. into changes only on success, and a later --format replaces an earlier one.
Option format_option(Direction d, std::string help, std::optional<Format>& into) {
    return {"format", "FORMAT", std::move(help), [d, &into](std::string_view v) -> std::string {
                const FormatRow* row = format_named(v);
                if (!row) return "unknown format '" + std::string(v) + "' (" + format_list(d) + ")";
                if (!row->can(d))
                    return "the " + std::string(row->name()) + " format cannot be " +
                           (d == Direction::read ? "read" : "written") + " (" + format_list(d) + ")";
                into = row->format;
                return "";
            }};
}

namespace {

// The name must match in full and in case; abbreviations aren't accepted.
const Option* find_option(std::span<const Option> options, std::string_view name) {
    for (const Option& o : options)
        if (o.name == name) return &o;
    return nullptr;
}

Parsed usage(std::string error) {
    Parsed p;
    p.outcome = Parsed::Outcome::usage_error;
    p.error = std::move(error);
    return p;
}

} // namespace

// Goes through the words once, from left to right, and stops at the first error. Operands and
// options may be mixed, up to a "--", after which everything is an operand.
Parsed parse(std::span<const Option> options, std::span<const char* const> words) {
    Parsed parsed;
    bool options_done = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // A lone "-" and an empty word are operands too. This test also makes sure that word[1]
        // exists below.
        if (options_done || word == "-" || word.empty() || word[0] != '-') {
            parsed.operands.emplace_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        if (word[1] != '-') return usage("invalid option -- '" + std::string(word.substr(1, 1)) + "'");
        const std::size_t eq = word.find('=');
        // The first "=" divides the word, so "--columns=a=b" has the name "columns" and the value
        // "a=b".
        const std::string_view name = word.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
        // Answered at once, so mistakes in later words go unreported, while one in an earlier word
        // has already ended the parse.
        if (name == "help" || name == "version") {
            if (eq != std::string_view::npos) return usage("option '--" + std::string(name) + "' doesn't allow an argument");
            parsed.outcome = name == "help" ? Parsed::Outcome::help : Parsed::Outcome::version;
            return parsed;
        }
        const Option* o = find_option(options, name);
        if (!o) return usage("unrecognized option '" + std::string(word) + "'");
        std::string_view value;
        if (o->value.empty()) {
            if (eq != std::string_view::npos) return usage("option '--" + o->name + "' doesn't allow an argument");
        } else if (eq != std::string_view::npos) {
            value = word.substr(eq + 1);
        } else if (i + 1 < words.size()) {
            // The next word is taken whatever it looks like, even "--help" or "--", and ++i keeps
            // it from being parsed again.
            value = words[++i];
        } else {
            return usage("option '--" + o->name + "' requires an argument");
        }
        // take acts immediately, so options before a faulty one have already set their variables
        // when the error is returned.
        if (std::string why = o->take(value); !why.empty()) return usage(std::move(why));
    }
    return parsed;
}

namespace {

constexpr std::size_t help_width = 79;

// text's words after a column of width indent that holds head (padded, or on a line of
// its own when it is wider), wrapped at help_width.
std::string hanging(std::string head, std::size_t indent, std::string_view text) {
    std::string out = std::move(head);
    // Two spaces must fit between head and text: with an indent of 22, a head of 20 characters
    // stays on the line and one of 21 gets a line of its own.
    if (out.size() + 2 > indent) out += "\n" + std::string(indent, ' ');
    else out.resize(indent, ' ');
    std::size_t col = indent;
    bool first = true;
    each_word(text, [&](std::string_view w) {
        // The 1 is the space before the word. A word too long for any line isn't split but runs
        // past the width.
        if (!first && col + 1 + w.size() > help_width) {
            out += "\n" + std::string(indent, ' ');
            col = indent;
        } else if (!first) {
            out += ' ';
            ++col;
        }
        out += w;
        col += w.size();
        first = false;
    });
    return out + "\n";
}

std::string option_head(const Option& o) { return "  --" + o.name + (o.value.empty() ? "" : "=" + o.value); }

// The words of a list, each behind prefix, joined with ", ".
std::string joined(std::string_view list, std::string_view prefix = "") {
    std::string out;
    each_word(list, [&](std::string_view w) {
        if (!out.empty()) out += ", ";
        out.append(prefix).append(w);
    });
    return out;
}

// Gathers the rows first, because the column depends on the widest head among the formats that can
// be used in direction d.
std::string formats_text(Direction d) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t indent = 0;
    for (const FormatRow& row : formats()) {
        if (!row.can(d)) continue;
        const std::string head = "  " + joined(row.names);
        std::string known = joined(row.extensions);
        if (!row.file_names.empty()) known += (known.empty() ? "" : ", ") + joined(row.file_names, "a file named ");
        const std::string_view what = d == Direction::read ? row.read_as : row.written_as;
        rows.emplace_back(head, std::string(what) + (known.empty() ? "" : " (" + known + ")"));
        indent = std::max(indent, head.size() + 2);
    }
    std::string out = std::string("Formats ") + (d == Direction::read ? "read" : "written") +
                      " (FORMAT, and the file names each is known by):\n";
    for (const auto& [head, what] : rows) out += hanging(head, indent, what);
    return out;
}

} // namespace

std::string help_text(const Command& cmd, std::span<const Option> options) {
    // These two are only for display: parse() handles both names before it looks at the options,
    // so their empty take functions are never called.
    const Option help{"help", "", "display this help and exit", {}};
    const Option version{"version", "", "output version information and exit", {}};
    std::vector<const Option*> all;
    for (const Option& o : options) all.push_back(&o);
    all.push_back(&help);
    all.push_back(&version);
    std::size_t indent = 0;
    // "--format=FORMAT" makes a head of 17 characters and so asks for column 19. The limit of 22
    // keeps one long option from pushing all the help text to the right; hanging() gives such a
    // head its own line.
    for (const Option* o : all) indent = std::max(indent, std::min<std::size_t>(option_head(*o).size() + 2, 22));

    std::string out = "Usage: " + std::string(cmd.name) + " [OPTION]..." + (*cmd.operands ? " " : "") + cmd.operands +
                      "\n" + cmd.about + "\n";
    for (const Option* o : all) out += hanging(option_head(*o), indent, o->help);
    if (cmd.formats) out += "\n" + formats_text(*cmd.formats);
    if (!cmd.details.empty()) out += "\n" + cmd.details;
    return out;
}

namespace {

std::string version_text() {
    return std::string(prog) + " (Karvex) " + karvex_version + "\n" +
           "Copyright (C) " KARVEX_COPYRIGHT "\n"
           "License MIT: <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// The answer to --help or --version on standard output, and the end of the run.
[[noreturn]] void answer(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    // Output may still be buffered, so a full disk can show only at the flush; without this check
    // the run would end with the status ok.
    if (std::fflush(stdout) != 0) {
        say(std::string("write error: ") + std::strerror(errno));
        std::exit(bad_data);
    }
    std::exit(ok);
}

} // namespace

std::vector<std::string> parse_command_line(const Command& cmd, std::span<const Option> options, int argc,
                                            char** argv) {
    // Set before parsing, so that usage errors, the help hint and the version text carry the
    // command's name.
    prog = cmd.name;
    // argc can be 0, and argc - 1 would then become a huge size.
    const std::size_t words = argc > 1 ? static_cast<std::size_t>(argc - 1) : 0;
    Parsed p = parse(options, std::span<const char* const>(argv + 1, words));
    switch (p.outcome) {
    case Parsed::Outcome::help:
        // No break is needed after the answers or the usage error, since each of them ends the
        // program.
        answer(help_text(cmd, options));
    case Parsed::Outcome::version:
        answer(version_text());
    case Parsed::Outcome::usage_error:
        usage_error(p.error);
    case Parsed::Outcome::run:
        break;
    }
    // A member of a local object isn't moved by a plain return, so std::move saves copying the
    // operands.
    return std::move(p.operands);
}

// ---- The progress line ----

Progress::Progress(const char* what) : on_(os_is_terminal(2)), what_(what), last_(std::chrono::steady_clock::now()) {}

void Progress::show(std::uint64_t count) {
    const auto now = std::chrono::steady_clock::now();
    // Limits the line to four updates a second. As the constructor sets last_ to the starting
    // time, a run shorter than 250 ms shows nothing. The steady clock keeps changes of the system
    // time out of this.
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    std::fprintf(stderr, "\r%s: %llu %s", prog, static_cast<unsigned long long>(count), what_);
    std::fflush(stderr);
    shown_ = true;
}

// Overwrites the line with 60 spaces and returns to its start, so that the next message begins on
// an empty line. Does nothing when no progress was shown, and a second call is harmless.
void Progress::done() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", 60, "");
    std::fflush(stderr);
    shown_ = false;
}

} // namespace exchange::cli
