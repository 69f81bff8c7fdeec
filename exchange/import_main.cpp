// karvex-import: contacts from vCard, CSV and abook files appended to the directory as
// entries Add could have written; everything checked first, so that an import is in the
// file whole or not at all.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "abookfile.h"
#include "cli.h"
#include "convert.h"
#include "csv.h"
#include "import.h"
#include "osfile.h"
#include "record.h"
#include "vcard.h"
#include "writer.h"

namespace {

using namespace exchange;
namespace fs = std::filesystem;

struct Input {
    std::string name;  // "-" for standard input
    Format format;
    std::string shown() const { return name == "-" ? "standard input" : name; }
};

struct Settings {
    std::string file = dat_file;
    std::vector<Input> inputs;
    std::vector<Column> columns;  // empty: from the header row
    bool dry_run = false, truncate = false;
};

// The format of each input: --format, else the one its name tells.
std::vector<Input> inputs_of(const std::vector<std::string>& names, std::optional<Format> given) {
    if (names.empty()) cli::usage_error("missing input file operand");
    std::vector<Input> inputs;
    int stdin_uses = 0;
    for (const std::string& name : names) {
        if (name == "-") ++stdin_uses;
        const FormatRow* row = given ? &row_of(*given) : format_of_path(name, Direction::read);
        if (!row && name == "-") cli::usage_error("standard input needs --format");
        if (!row) cli::usage_error("cannot tell the format of '" + name + "' from its name; give --format");
        inputs.push_back({name, row->format});
    }
    if (stdin_uses > 1) cli::usage_error("standard input (-) can be read only once");
    return inputs;
}

Settings read_command_line(int argc, char** argv) {
    const cli::Command command{
        "karvex-import", "INPUT...",
        "Read contacts from each INPUT (- for standard input) and append them to the Karvex\n"
        "directory as entries of a name, a phone number and an address. Everything is\n"
        "checked before anything is written: one problem, and nothing is added.\n",
        "Exit status is 0 on success, 1 when an input has a problem (nothing is written)\n"
        "or the directory cannot be written, 2 for a wrong option.\n",
        Direction::read};
    Settings s;
    std::optional<Format> format;
    const std::vector<cli::Option> options{
        cli::format_option(Direction::read,
                           "the format of every INPUT (below); without it, the one each INPUT's name tells",
                           format),
        {"columns", "LIST",
         "the columns of a CSV file that has no header row, in order: name, phone, address, or nothing for a "
         "column left out (abook's CSV export: --columns=name,,phone)",
         [&s](std::string_view v) -> std::string {
             if (parse_columns(v, s.columns)) return "";
             return "--columns: unknown column in '" + std::string(v) + "' (name, phone, address or nothing)";
         }},
        cli::text("file", "PATH",
                  "the directory file to add to (default ./" + std::string(dat_file) + ", created when missing)",
                  s.file),
        cli::flag("truncate",
                  "cut fields longer than their size (14, 11 and 39 bytes) and say which, instead of refusing them",
                  s.truncate),
        cli::flag("dry-run", "check and report, write nothing", s.dry_run),
    };
    s.inputs = inputs_of(cli::parse_command_line(command, options, argc, argv), format);
    return s;
}

// Messages are shown up to a bound; the rest are counted.
constexpr std::uint64_t shown_bound = 100;

struct Tally {
    std::uint64_t problems = 0, cuts = 0;
    bool unreadable = false;  // an input could not be opened
    void problem(const std::string& where, const Problem& p) { tell(problems, where, p); }
    void cut(const std::string& where, const Problem& p) { tell(cuts, where, p); }

private:
    static void tell(std::uint64_t& count, const std::string& where, const Problem& p) {
        if (++count <= shown_bound) cli::say(where + ":" + std::to_string(p.line) + ": " + p.what);
    }
};

// The input's stream (standard input, or the file opened); null, said, when it cannot be
// read.
std::FILE* open_input(const Input& in) {
    if (in.name == "-") {
        os_binary_stdin();
        return stdin;
    }
    std::error_code ec;
    if (fs::is_directory(in.name, ec)) {
        cli::say(in.name + ": Is a directory");
        return nullptr;
    }
    std::FILE* f = std::fopen(in.name.c_str(), "rb");
    if (!f) cli::say(in.name + ": " + std::strerror(errno));
    return f;
}

std::unique_ptr<ContactReader> reader_for(Format f, ByteInput& bytes, const Settings& s) {
    switch (f) {
    case Format::vcard: return std::make_unique<VcardReader>(bytes);
    case Format::csv: return std::make_unique<CsvReader>(bytes, s.columns);
    case Format::abook: return std::make_unique<AbookReader>(bytes);
    case Format::text: break;  // not read: the command line refuses it
    }
    return nullptr;
}

// What the inputs have given so far: the entries, kept aside while no problem has been
// found; the problems and cuts told; the contacts read.
struct Gathered {
    Spool spool;
    Tally tally;
    cli::Progress progress{"contacts"};
    std::uint64_t contacts = 0;
};

// Every contact of one input made an entry and checked. False when the entries could not
// be kept aside (said).
bool read_input(const Input& in, const Settings& s, Gathered& g) {
    std::FILE* f = open_input(in);
    if (!f) {
        g.tally.unreadable = true;
        return true;
    }
    ByteInput bytes(f);
    const std::unique_ptr<ContactReader> reader = reader_for(in.format, bytes, s);
    const std::string where = in.shown();
    Contact c;
    Problem p;
    std::vector<Problem> problems, cuts;
    bool kept = true;
    while (kept) {
        const Read r = reader->next(c, p);
        if (r == Read::end) break;
        if (r == Read::problem || r == Read::fatal) {
            g.tally.problem(where, p);
            if (r == Read::fatal) break;
            continue;
        }
        g.progress.tick(++g.contacts);
        peop e;
        problems.clear();
        cuts.clear();
        if (!to_entry(c, s.truncate, e, problems, cuts)) {
            for (const Problem& q : problems) g.tally.problem(where, q);
            continue;
        }
        for (const Problem& q : cuts) g.tally.cut(where, q);
        if (g.tally.problems == 0 && !g.spool.add(e)) {
            cli::say("cannot keep the entries aside (no temporary file): " + std::string(std::strerror(errno)));
            kept = false;
        }
    }
    if (f != stdin) std::fclose(f);
    return kept;
}

// Says what the tally holds beyond the messages shown; false when nothing may be written.
bool report(const Tally& tally, const Settings& s) {
    if (tally.cuts > shown_bound) cli::say("and " + std::to_string(tally.cuts - shown_bound) + " more fields cut");
    if (tally.problems == 0 && !tally.unreadable) return true;
    if (tally.problems > shown_bound) cli::say("and " + std::to_string(tally.problems - shown_bound) + " more problems");
    std::string why;
    if (tally.problems) why = ": " + std::to_string(tally.problems) + (tally.problems == 1 ? " problem" : " problems");
    cli::say("nothing written to " + s.file + why);
    return false;
}

// Whether the directory could take entries behind what it holds, told without writing
// (an import that writes is told it by append_entries, which looks under the lock, so the
// file is read once).
bool directory_takes_entries(const std::string& file) {
    DataEnd end;
    if (!look_at(file.c_str(), end)) {
        cli::say(file + ": cannot be read (not an ordinary file?)");
        return false;
    }
    if (const std::string why = refusal(end); !why.empty()) {
        cli::say(file + ": " + why + "; nothing written");
        return false;
    }
    return true;
}

// Whether an input is the directory itself, which would be read while it is written: said,
// and nothing is written.
bool is_the_directory(const Settings& s) {
    for (const Input& in : s.inputs) {
        if (in.name == "-" ? os_stream_is_file(0, s.file.c_str()) : os_same_file(in.name.c_str(), s.file.c_str())) {
            cli::say(in.shown() + ": is the directory file " + s.file + " itself; nothing written");
            return true;
        }
    }
    return false;
}

// Adds the entries; killed by a signal meanwhile, the import leaves the directory as it was
// and takes its new file away. While another writer holds the lock, it says so once.
bool add(const Settings& s, Spool& spool) {
    os_remove_new_file_on_signals();
    bool told = false;
    const Waiting waiting = [&] {
        if (!told) cli::say(s.file + ": waiting for another writer to finish (at most " +
                            std::to_string(lock_wait_ms / 1000) + " seconds)");
        told = true;
    };
    std::string err;
    if (!append_entries(s.file.c_str(), spool, err, waiting)) {
        cli::say(s.file + ": " + err + "; nothing written");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const Settings s = read_command_line(argc, argv);
    if (is_the_directory(s)) return cli::bad_data;
    Gathered g;
    for (const Input& in : s.inputs)
        if (!read_input(in, s, g)) return cli::bad_data;
    g.progress.done();
    if (!report(g.tally, s)) return cli::bad_data;
    if ((s.dry_run || g.spool.entries() == 0) && !directory_takes_entries(s.file)) return cli::bad_data;
    if (s.dry_run) {
        cli::say(std::to_string(g.spool.entries()) + (g.spool.entries() == 1 ? " entry" : " entries") +
                 " checked; nothing written to " + s.file + " (--dry-run)");
        return cli::ok;
    }
    if (g.spool.entries() == 0) return cli::ok;
    return add(s, g.spool) ? cli::ok : cli::bad_data;
}
