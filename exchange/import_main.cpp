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
#include "duplicates.h"
#include "update.h"
#include "import.h"
#include "osfile.h"
#include "record.h"
#include "tsv.h"
#include "vcard.h"
#include "writer.h"
#include "vdir.h"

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
    bool dry_run = false, skip_invalid = false, keep_duplicates = false, update = false;
    bool replace = false;  // the entries in the place of everything the directory holds
    ConvertOptions convert;
    Charset charset = Charset::utf8;
};

// The format of each input: --format, else the one its name tells.
std::vector<Input> inputs_of(const std::vector<std::string>& names, std::optional<Format> given) {
    if (names.empty()) cli::usage_error("missing input file operand");
    std::vector<Input> inputs;
    int stdin_uses = 0;
    for (const std::string& name : names) {
        if (name == "-") ++stdin_uses;
        std::error_code ec;
        if (name != "-" && fs::is_directory(name, ec)) {
            // A folder is a vdir: its .vcf files.
            if (given && *given != Format::vdir && *given != Format::vcard)
                cli::usage_error("'" + name + "' is a folder, which is read as a vdir (its .vcf files)");
            inputs.push_back({name, Format::vdir});
            continue;
        }
        if (given == Format::vdir) cli::usage_error("'" + name + "' is not a folder (--format=vdir reads one)");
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
        "checked before anything is written: one problem, and nothing is added (but with\n"
        "--skip-invalid). A contact the directory holds already is passed over.\n",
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
        {"charset", "CHARSET",
         "the character set of every INPUT: utf-8 (the default), windows-1252, iso-8859-1 or cp437; a UTF-8 or "
         "UTF-16 byte-order mark, or UTF-16 text, is told without it",
         [&s](std::string_view v) -> std::string {
             if (parse_charset(v, s.charset)) return "";
             return "invalid argument '" + std::string(v) + "' for '--charset' (utf-8, windows-1252, iso-8859-1 or cp437)";
         }},
        cli::flag("truncate",
                  "cut names and addresses longer than their size (14 and 39 bytes) and say which, instead of "
                  "refusing them; a phone number is never cut",
                  s.convert.truncate),
        cli::flag("transliterate",
                  "write each character that code page 437 has not got as its nearest ones (curly quotes as straight ones, "
                  "letters with marks it lacks as the bare letter, Cyrillic and Greek as Latin letters) and say "
                  "which contacts it changed",
                  s.convert.transliterate),
        {"prefer", "KIND",
         "the kind of number to take first when a contact has several: mobile, home or work (without it: the "
         "preferred one, then a mobile, then the others)",
         [&s](std::string_view v) -> std::string {
             for (auto [word, kind] : {std::pair{"mobile", Kind::mobile}, {"home", Kind::home}, {"work", Kind::work}})
                 if (cli::same_word(word, v)) {
                     s.convert.prefer = kind;
                     s.convert.prefer_given = true;
                     return "";
                 }
             return "invalid argument '" + std::string(v) + "' for '--prefer' (mobile, home or work)";
         }},
        cli::flag("skip-invalid",
                  "add the contacts that have no problem and name each one left out, instead of adding nothing",
                  s.skip_invalid),
        cli::flag("keep-duplicates",
                  "add a contact even when the directory holds an entry of the same name, phone and address "
                  "already, which it otherwise passes over",
                  s.keep_duplicates),
        cli::flag("update",
                  "let each contact take the place of the entry of its name, with its phone and address, instead "
                  "of being added (a contact whose name no entry has is added)",
                  s.update),
        cli::flag("replace",
                  "make the directory exactly what the INPUTs hold: their entries in the place of all it held "
                  "(the previous file is kept as FILE~)",
                  s.replace),
        cli::flag("dry-run", "check and report, write nothing", s.dry_run),
    };
    s.inputs = inputs_of(cli::parse_command_line(command, options, argc, argv), format);
    if (s.replace && s.update) cli::usage_error("--replace and --update cannot be given together");
    return s;
}

// Messages are shown up to a bound; the rest are counted.
constexpr std::uint64_t shown_bound = 100;

struct Tally {
    std::uint64_t problems = 0, notes = 0;
    std::uint64_t empty = 0;  // contacts with nothing a directory entry holds, passed over
    bool unreadable = false;  // an input could not be opened
    void problem(const std::string& where, const Problem& p) { tell(problems, where, p); }
    void note(const std::string& where, const Problem& p) { tell(notes, where, p); }

private:
    static void tell(std::uint64_t& count, const std::string& where, const Problem& p) {
        if (++count <= shown_bound)
            cli::say(where + (p.line ? ":" + std::to_string(p.line) : std::string()) + ": " + p.what);
    }
};

// The input's stream (standard input, or the file opened); null, said, when it cannot be
// read.
std::FILE* open_input(const std::string& name) {
    if (name == "-") {
        os_binary_stdin();
        return stdin;
    }
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) cli::say(name + ": " + std::strerror(errno));
    return f;
}

std::unique_ptr<ContactReader> reader_for(Format f, ByteInput& bytes, const Settings& s) {
    switch (f) {
    case Format::vcard:
    case Format::vdir: return std::make_unique<VcardReader>(bytes);
    case Format::csv: return std::make_unique<CsvReader>(bytes, s.columns);
    case Format::abook: return std::make_unique<AbookReader>(bytes);
    case Format::text: return std::make_unique<TextReader>(bytes);
    }
    return nullptr;
}

// What the inputs have given so far: the entries, kept aside while no problem has been
// found (with --skip-invalid, those of the good contacts whatever the others have); the
// problems and notes told; the contacts read.
struct Gathered {
    Spool spool;
    Tally tally;
    cli::Progress progress{"contacts"};
    std::uint64_t contacts = 0;
};

bool nothing_held(const Contact& c) {
    return c.name.text.empty() && c.org.text.empty() && c.phones.empty() && c.address.text.empty();
}

// Every contact of one file (or standard input) made an entry and checked. False when
// the entries could not be kept aside (said).
bool read_file(const std::string& name, const std::string& where, Format format, const Settings& s, Gathered& g) {
    std::FILE* f = open_input(name);
    if (!f) {
        g.tally.unreadable = true;
        return true;
    }
    ByteInput bytes(f, s.charset);
    const std::unique_ptr<ContactReader> reader = reader_for(format, bytes, s);
    Contact c;
    Problem p;
    std::vector<Problem> problems, notes;
    std::uint64_t seen = 0;
    bool kept = true;
    while (kept) {
        const Read r = reader->next(c, p);
        if (r == Read::end) break;
        ++seen;
        if (r == Read::problem || r == Read::fatal) {
            g.tally.problem(where, p);
            if (r == Read::fatal) break;
            continue;
        }
        g.progress.tick(++g.contacts);
        if (format != Format::text && nothing_held(c)) {  // the text format's lines are entries as they stand
            ++g.tally.empty;
            continue;
        }
        peop e;
        problems.clear();
        notes.clear();
        if (!to_entry(c, s.convert, e, problems, notes)) {
            for (const Problem& q : problems) g.tally.problem(where, q);
            continue;
        }
        for (const Problem& q : notes) g.tally.note(where, q);
        if ((s.skip_invalid || g.tally.problems == 0) && !g.spool.add(e)) {
            cli::say("cannot keep the entries aside (no temporary file): " + std::string(std::strerror(errno)));
            kept = false;
        }
    }
    if (seen == 0 && kept) {
        if (bytes.failed()) g.tally.problem(where, {0, "read error"});
        else g.tally.problem(where, {0, "no contacts (an empty file, or only a header row?)"});
    }
    if (f != stdin) std::fclose(f);
    return kept;
}

bool read_input(const Input& in, const Settings& s, Gathered& g) {
    if (in.format != Format::vdir) return read_file(in.name, in.shown(), in.format, s, g);
    std::vector<std::string> files;
    std::string why;
    if (!vdir_files(in.name, files, why)) {
        cli::say(in.name + ": " + why);
        g.tally.unreadable = true;
        return true;
    }
    if (files.empty()) g.tally.problem(in.name, {0, "no .vcf files in this folder"});
    for (const std::string& f : files)
        if (!read_file(f, f, Format::vcard, s, g)) return false;
    return true;
}

// Says what the tally holds beyond the messages shown; false when nothing may be written.
bool report(const Gathered& g, const Settings& s) {
    const Tally& tally = g.tally;
    if (tally.notes > shown_bound) cli::say("and " + std::to_string(tally.notes - shown_bound) + " more notes");
    if (tally.empty)
        cli::say("passed over " + std::to_string(tally.empty) + (tally.empty == 1 ? " contact" : " contacts") +
                 " with no name, phone or address");
    if (tally.problems > shown_bound) cli::say("and " + std::to_string(tally.problems - shown_bound) + " more problems");
    if (tally.problems == 0 && !tally.unreadable) return true;
    std::string why;
    if (tally.problems) why = std::to_string(tally.problems) + (tally.problems == 1 ? " problem" : " problems");
    if (s.skip_invalid && g.spool.entries() > 0) {
        cli::say("left out the contacts of " + (why.empty() ? std::string("the inputs that could not be read") : why) +
                 " (--skip-invalid)");
        return true;
    }
    cli::say("nothing written to " + s.file + (why.empty() ? std::string() : ": " + why));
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
bool add(const Settings& s, Spool& spool, bool keep_duplicates) {
    os_remove_new_file_on_signals();
    const Waiting waiting = cli::waiting_message(s.file);
    std::string err;
    // What the directory holds is looked at again under the lock: another writer may have
    // added one of these contacts since.
    const KeepUnderLock keep = [&]() -> Keep {
        std::string why;
        Keep k = not_held(s.file, spool, why);
        if (!k) err = s.file + ": " + why;
        return k;
    };
    if (!append_entries(s.file.c_str(), spool, err, waiting, os_write, keep_duplicates ? KeepUnderLock{} : keep)) {
        cli::say(s.file + ": " + err + "; nothing written");
        return false;
    }
    return true;
}

// The contacts into the places of the entries of their names (--update).
int update(const Settings& s, Gathered& g) {
    if (g.spool.entries() == 0) {
        cli::say("nothing written to " + s.file + ": no entries to add");
        return cli::bad_data;
    }
    os_remove_new_file_on_signals();
    const Waiting waiting = cli::waiting_message(s.file);
    Updated done;
    std::string err;
    if (!update_entries(s.file.c_str(), g.spool, done, err, waiting)) {
        cli::say(s.file + ": " + err + "; nothing written");
        return cli::bad_data;
    }
    auto n = [](std::uint64_t k, const char* one, const char* more) { return std::to_string(k) + " " + (k == 1 ? one : more); };
    cli::say(s.file + ": " + n(done.replaced, "entry", "entries") + " updated, " + n(done.added, "added", "added") +
             ", " + n(done.unchanged, "contact", "contacts") + " as the directory holds them already");
    return cli::ok;
}

// The entries in the place of everything the directory held (--replace). An input without
// entries is refused: it would leave the directory empty (a failed export in a pipe, say).
int replace(const Settings& s, Spool& spool) {
    const std::string entries = std::to_string(spool.entries()) + (spool.entries() == 1 ? " entry" : " entries");
    if (spool.entries() == 0) {
        cli::say("nothing written to " + s.file + ": the inputs hold no entry to put in the place of its entries "
                 "(--replace); karvex-edit removes every entry");
        return cli::bad_data;
    }
    if (s.dry_run) {
        cli::say(entries + " checked; nothing written to " + s.file + " (--dry-run)");
        return cli::ok;
    }
    os_remove_new_file_on_signals();
    const Waiting waiting = cli::waiting_message(s.file);
    std::string err, backup;
    if (!replace_entries(s.file.c_str(), spool, err, backup, waiting)) {
        cli::say(s.file + ": " + err + "; nothing written");
        return cli::bad_data;
    }
    cli::say(s.file + ": " + entries + " in the place of all it held" +
             (backup.empty() ? std::string() : "; the previous file is kept as " + backup));
    return cli::ok;
}

} // namespace

int main(int argc, char** argv) {
    const Settings s = read_command_line(argc, argv);
    if (is_the_directory(s)) return cli::bad_data;
    Gathered g;
    for (const Input& in : s.inputs)
        if (!read_input(in, s, g)) return cli::bad_data;
    g.progress.done();
    if (!report(g, s)) return cli::bad_data;
    if (s.replace) return replace(s, g.spool);
    if (s.update && !s.dry_run) return update(s, g);
    // What the directory holds already is passed over.
    Spool fresh;
    Spool* spool = &g.spool;
    std::uint64_t held = 0;
    if (!s.keep_duplicates && g.spool.entries() > 0) {
        std::string why;
        bool use_fresh = false;
        if (!without_duplicates(s.file, g.spool, fresh, use_fresh, held, why)) {
            cli::say(s.file + ": " + why + "; nothing written");
            return cli::bad_data;
        }
        if (use_fresh) spool = &fresh;
        if (held)
            cli::say("passed over " + std::to_string(held) + (held == 1 ? " contact" : " contacts") + " that " + s.file +
                     " holds already, name, phone and address (--keep-duplicates adds them)");
    }
    const std::uint64_t entries = spool->entries();
    if ((s.dry_run || entries == 0) && !directory_takes_entries(s.file)) return cli::bad_data;
    if (s.dry_run) {
        cli::say(std::to_string(entries) + (entries == 1 ? " entry" : " entries") + " checked; nothing written to " +
                 s.file + " (--dry-run)");
        return cli::ok;
    }
    if (entries == 0) {
        if (held) return cli::ok;  // everything is there already
        cli::say("nothing written to " + s.file + ": no entries to add");
        return cli::bad_data;
    }
    if (!add(s, *spool, s.keep_duplicates)) return cli::bad_data;
    if (s.skip_invalid || g.tally.empty || held)
        cli::say(std::to_string(entries) + (entries == 1 ? " entry" : " entries") + " added to " + s.file);
    return cli::ok;
}
