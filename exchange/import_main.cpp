// karvex-import: contacts from vCard, CSV and abook files appended to the directory as
// entries Add could have written; everything checked first, so that an import is in the
// file whole or not at all.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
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

namespace {

using namespace exchange;
namespace fs = std::filesystem;

enum class InFormat { none, vcard, csv, abook };

void help() {
    std::printf(
        "Usage: %s [OPTION]... INPUT...\n"
        "Read contacts from each INPUT (- for standard input) and append them to the Karvex\n"
        "directory as entries of a name, a phone number and an address. Everything is\n"
        "checked before anything is written: one problem, and nothing is added.\n"
        "\n"
        "  --format=FORMAT  vcard (2.1, 3.0 and 4.0), csv or abook (abook's address-book\n"
        "                     file); the default is taken from each INPUT's name: .vcf or\n"
        "                     .vcard, .csv, .abook or a file named addressbook\n"
        "  --columns=LIST   the columns of a CSV file that has no header row, in order:\n"
        "                     name, phone, address, or nothing for a column left out\n"
        "                     (abook's CSV export: --columns=name,,phone)\n"
        "  --file=PATH      the directory file to add to (default ./%s, created when\n"
        "                     missing)\n"
        "  --truncate       cut fields longer than their size (14, 11 and 39 bytes) and\n"
        "                     say which, instead of refusing them\n"
        "  --dry-run        check and report, write nothing\n"
        "      --help       display this help and exit\n"
        "      --version    output version information and exit\n"
        "\n"
        "Exit status is 0 on success, 1 when an input has a problem (nothing is written)\n"
        "or the directory cannot be written, 2 for a wrong option.\n",
        cli::prog, dat_file);
}

InFormat format_of(const std::string& path) {
    const fs::path p(path);
    const std::string ext = cli::lower_extension(path);
    if (ext == ".vcf" || ext == ".vcard") return InFormat::vcard;
    if (ext == ".csv") return InFormat::csv;
    if (ext == ".abook" || p.filename() == "addressbook") return InFormat::abook;
    return InFormat::none;
}

// Messages are shown up to a bound; the rest are counted.
constexpr std::uint64_t shown_bound = 100;

struct Tally {
    std::uint64_t problems = 0, cuts = 0;
    void problem(const std::string& where, const Problem& p) { tell(problems, where, p); }
    void cut(const std::string& where, const Problem& p) { tell(cuts, where, p); }

private:
    static void tell(std::uint64_t& count, const std::string& where, const Problem& p) {
        if (++count <= shown_bound) cli::say(where + ":" + std::to_string(p.line) + ": " + p.what);
    }
};

} // namespace

int main(int argc, char** argv) {
    cli::prog = "karvex-import";
    std::string file = dat_file, format_name, columns_text;
    bool have_format = false, have_columns = false, dry_run = false, truncate = false, options_done = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        std::string v;
        if (!options_done && a == "--") {
            options_done = true;
        } else if (!options_done && a == "--help") {
            help();
            return cli::ok;
        } else if (!options_done && a == "--version") {
            cli::version();
            return cli::ok;
        } else if (!options_done && a == "--dry-run") {
            dry_run = true;
        } else if (!options_done && a == "--truncate") {
            truncate = true;
        } else if (!options_done && cli::option_value(a, "--format", i, argc, argv, v)) {
            format_name = v;
            have_format = true;
        } else if (!options_done && cli::option_value(a, "--columns", i, argc, argv, v)) {
            columns_text = v;
            have_columns = true;
        } else if (!options_done && cli::option_value(a, "--file", i, argc, argv, v)) {
            file = v;
        } else if (!options_done && a.size() > 1 && a[0] == '-') {
            cli::usage_error("unrecognized option '" + std::string(a) + "'");
        } else {
            inputs.emplace_back(a);
        }
    }
    if (inputs.empty()) cli::usage_error("missing input file operand");
    InFormat given = InFormat::none;
    if (have_format) {
        if (format_name == "vcard") given = InFormat::vcard;
        else if (format_name == "csv") given = InFormat::csv;
        else if (format_name == "abook") given = InFormat::abook;
        else cli::usage_error("unknown format '" + format_name + "' (vcard, csv or abook)");
    }
    std::vector<Column> columns;
    if (have_columns && !parse_columns(columns_text, columns))
        cli::usage_error("--columns: unknown column in '" + columns_text + "' (name, phone, address or nothing)");
    int stdin_uses = 0;
    std::vector<InFormat> formats;
    for (const std::string& in : inputs) {
        InFormat f = given;
        if (in == "-") ++stdin_uses;
        if (f == InFormat::none) {
            if (in == "-") cli::usage_error("standard input needs --format");
            f = format_of(in);
            if (f == InFormat::none)
                cli::usage_error("cannot tell the format of '" + in + "' from its name; give --format");
        }
        formats.push_back(f);
    }
    if (stdin_uses > 1) cli::usage_error("standard input (-) can be read only once");

    // Every input read and checked; the entries kept aside.
    Spool spool;
    Tally tally;
    bool unreadable = false;
    cli::Progress progress("contacts");
    std::uint64_t contacts = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const std::string& name = inputs[k];
        const std::string where = name == "-" ? "standard input" : name;
        std::FILE* f = stdin;
        if (name == "-") {
            os_binary_stdin();
        } else {
            std::error_code ec;
            if (fs::is_directory(name, ec)) {
                cli::say(name + ": Is a directory");
                unreadable = true;
                continue;
            }
            f = std::fopen(name.c_str(), "rb");
            if (!f) {
                cli::say(name + ": " + std::strerror(errno));
                unreadable = true;
                continue;
            }
        }
        ByteInput bytes(f);
        std::unique_ptr<ContactReader> reader;
        switch (formats[k]) {
        case InFormat::vcard: reader = std::make_unique<VcardReader>(bytes); break;
        case InFormat::csv: reader = std::make_unique<CsvReader>(bytes, columns); break;
        default: reader = std::make_unique<AbookReader>(bytes); break;
        }
        Contact c;
        Problem p;
        std::vector<Problem> problems, cuts;
        for (;;) {
            const Read r = reader->next(c, p);
            if (r == Read::end) break;
            if (r == Read::problem || r == Read::fatal) {
                tally.problem(where, p);
                if (r == Read::fatal) break;
                continue;
            }
            progress.tick(++contacts);
            peop e;
            problems.clear();
            cuts.clear();
            if (!to_entry(c, truncate, e, problems, cuts)) {
                for (const Problem& q : problems) tally.problem(where, q);
                continue;
            }
            for (const Problem& q : cuts) tally.cut(where, q);
            if (tally.problems == 0 && !spool.add(e)) {
                cli::say("cannot keep the entries aside (no temporary file): " + std::string(std::strerror(errno)));
                return cli::bad_data;
            }
        }
        if (f != stdin) std::fclose(f);
    }
    progress.done();
    if (tally.cuts > shown_bound) cli::say("and " + std::to_string(tally.cuts - shown_bound) + " more fields cut");
    if (tally.problems > 0 || unreadable) {
        if (tally.problems > shown_bound)
            cli::say("and " + std::to_string(tally.problems - shown_bound) + " more problems");
        cli::say("nothing written to " + file + (tally.problems ? ": " + std::to_string(tally.problems) +
                                                                       (tally.problems == 1 ? " problem" : " problems")
                                                                 : std::string()));
        return cli::bad_data;
    }

    // What the directory would refuse is told without writing; an import that writes is
    // told it by append_entries, which looks under the lock (the file is read once).
    if (dry_run || spool.entries() == 0) {
        DirectoryState st;
        if (!look_at(file.c_str(), st)) {
            cli::say(file + ": cannot be read (not an ordinary file?)");
            return cli::bad_data;
        }
        if (const std::string why = refusal(st); !why.empty()) {
            cli::say(file + ": " + why + "; nothing written");
            return cli::bad_data;
        }
    }
    if (dry_run) {
        cli::say(std::to_string(spool.entries()) + (spool.entries() == 1 ? " entry" : " entries") +
                 " checked; nothing written to " + file + " (--dry-run)");
        return cli::ok;
    }
    if (spool.entries() == 0) return cli::ok;
    std::string err;
    if (!append_entries(file.c_str(), spool, err)) {
        cli::say(file + ": " + err + "; nothing written");
        return cli::bad_data;
    }
    return cli::ok;
}
