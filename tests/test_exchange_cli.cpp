// The companion commands' command line: the option parser (each argument vector and what
// it gives: the options' values, the operands, or the usage error and its message), the
// table of formats (every name and file name, each way), and --help as it is made from
// the options.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"

namespace {

using namespace exchange;
using Outcome = cli::Parsed::Outcome;

// none has no word in the option's table below, so a case that expects it checks that no --prefer
// took effect.
enum class Prefer { none, mobile, home, work };

// What one parse gave, in one line, so that a case is one row.
struct Given {
    // These defaults are what a field still holds when no option wrote to it. The Case struct of
    // the first test repeats them, so both must change together.
    std::string file = "karvex.dat";
    bool dry_run = false;
    Prefer prefer = Prefer::none;
    std::optional<Format> format;
    cli::Parsed parsed;
};

// Each call builds a fresh Given and options bound to its fields, so no value leaks from one case
// into the next. The options write into g and must not be used after it is gone; here both end
// with the call. The words are the arguments alone, without a program name: the first one may
// already be an operand.
Given parse(std::vector<const char*> words) {
    Given g;
    // --help and --version are not listed here, yet the cases below expect the parser to know
    // them. The order of the --prefer words matters too, since the expected error names them as
    // "mobile, home or work".
    const std::vector<cli::Option> options{
        cli::text("file", "PATH", "the file", g.file),
        cli::flag("dry-run", "write nothing", g.dry_run),
        cli::choice<Prefer>("prefer", "KIND", "which phone",
                            {{"mobile", Prefer::mobile}, {"home", Prefer::home}, {"work", Prefer::work}}, g.prefer),
        cli::format_option(Direction::read, "the format", g.format),
    };
    g.parsed = cli::parse(options, words);
    return g;
}

// The brackets keep the word boundaries visible: one empty operand gives "[]" while no operands
// give "", and "[a b]" differs from "[a][b]".
std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += "[" + w + "]";
    return s;
}

TEST(OptionParser, TakesEachArgumentVectorAsGnuToolsDo) {
    // Rows are filled by position, so a row that tests a late member must spell out the ones
    // before it; those left off expect the untouched default. The --format=vcf row, for instance,
    // repeats "karvex.dat", false and Prefer::none to reach its format.
    struct Case {
        std::vector<const char*> words;
        std::string operands;  // each in brackets
        std::string file = "karvex.dat";
        bool dry_run = false;
        Prefer prefer = Prefer::none;
        std::optional<Format> format = std::nullopt;
    } cases[] = {
        {{}, ""},
        {{"a.vcf", "b.csv"}, "[a.vcf][b.csv]"},
        {{"--file=x.dat"}, "", "x.dat"},
        {{"--file", "x.dat", "in"}, "[in]", "x.dat"},
        {{"--file="}, "", ""},
        {{"--file=a=b"}, "", "a=b"},
        {{"--file", "-"}, "", "-"},
        {{"--file", "--dry-run"}, "", "--dry-run"},  // a value is the next word, whatever it is
        {{"in", "--dry-run", "--file", "y"}, "[in]", "y", true},
        {{"-"}, "[-]"},
        {{"--", "--dry-run", "-x", "-"}, "[--dry-run][-x][-]"},
        {{"--dry-run", "--", "--"}, "[--]", "karvex.dat", true},
        {{""}, "[]"},
        {{"--prefer=HOME"}, "", "karvex.dat", false, Prefer::home},
        {{"--prefer", "work", "--prefer", "mobile"}, "", "karvex.dat", false, Prefer::mobile},
        {{"--format=vcf"}, "", "karvex.dat", false, Prefer::none, Format::vcard},
        {{"--format", "addressbook"}, "", "karvex.dat", false, Prefer::none, Format::abook},
        {{"--format=CSV", "--format=vcard"}, "", "karvex.dat", false, Prefer::none, Format::vcard},
    };
    for (const Case& c : cases) {
        const Given g = parse(c.words);
        std::string shown;
        // Each word is quoted so that a failure shows empty words and the exact vector. The checks
        // are EXPECT, so one bad row does not hide those after it.
        for (const char* w : c.words) shown += std::string(" '") + w + "'";
        EXPECT_EQ(g.parsed.outcome, Outcome::run) << shown << ": " << g.parsed.error;
        EXPECT_EQ(joined(g.parsed.operands), c.operands) << shown;
        EXPECT_EQ(g.file, c.file) << shown;
        EXPECT_EQ(g.dry_run, c.dry_run) << shown;
        EXPECT_EQ(g.prefer, c.prefer) << shown;
        EXPECT_EQ(g.format, c.format) << shown;
    }
}

// Messages are compared whole, so a change of wording in the parser has to be made here as well.
// Only the outcome and the error are checked: what a refused vector leaves in the option fields is
// not pinned down.
TEST(OptionParser, RefusesWhatIsNotAnOptionOrItsValueWithAMessage) {
    struct Case {
        std::vector<const char*> words;
        Outcome outcome;
        std::string error;
    } cases[] = {
        {{"--bogus"}, Outcome::usage_error, "unrecognized option '--bogus'"},
        {{"--bogus=1"}, Outcome::usage_error, "unrecognized option '--bogus=1'"},
        {{"--dry"}, Outcome::usage_error, "unrecognized option '--dry'"},  // no abbreviations
        {{"---file=x"}, Outcome::usage_error, "unrecognized option '---file=x'"},
        {{"-x"}, Outcome::usage_error, "invalid option -- 'x'"},
        {{"in", "-f", "x"}, Outcome::usage_error, "invalid option -- 'f'"},
        {{"--file"}, Outcome::usage_error, "option '--file' requires an argument"},
        {{"--dry-run", "--file"}, Outcome::usage_error, "option '--file' requires an argument"},
        {{"--dry-run=yes"}, Outcome::usage_error, "option '--dry-run' doesn't allow an argument"},
        {{"--dry-run="}, Outcome::usage_error, "option '--dry-run' doesn't allow an argument"},
        {{"--prefer", "fax"}, Outcome::usage_error, "invalid argument 'fax' for '--prefer' (mobile, home or work)"},
        {{"--prefer="}, Outcome::usage_error, "invalid argument '' for '--prefer' (mobile, home or work)"},
        {{"--format=xml"}, Outcome::usage_error, "unknown format 'xml' (vcard, csv, abook, text or vdir)"},
        {{"--format=text"}, Outcome::run, ""},  // the export's own text is read back
        {{"--help=x"}, Outcome::usage_error, "option '--help' doesn't allow an argument"},
        // The first of --help, --version and an error wins; nothing behind it is looked at.
        {{"--bogus", "--help"}, Outcome::usage_error, "unrecognized option '--bogus'"},
        {{"in", "--help", "--bogus"}, Outcome::help, ""},
        {{"--version", "--file"}, Outcome::version, ""},
        {{"--", "--help"}, Outcome::run, ""},
    };
    for (const Case& c : cases) {
        const Given g = parse(c.words);
        std::string shown;
        for (const char* w : c.words) shown += std::string(" '") + w + "'";
        EXPECT_EQ(g.parsed.outcome, c.outcome) << shown;
        EXPECT_EQ(g.parsed.error, c.error) << shown;
    }
}

TEST(FormatTable, KnowsEachFormatByEveryNameAndFileNameEachWay) {
    struct Case {
        const char* name;
        // nullopt stands for a name that no row claims, for which the lookup returns a null
        // pointer.
        std::optional<Format> format;
    } names[] = {
        {"vcard", Format::vcard}, {"vcf", Format::vcard}, {"VCF", Format::vcard}, {"vCard", Format::vcard},
        {"csv", Format::csv},     {"abook", Format::abook}, {"addressbook", Format::abook},
        {"text", Format::text},   {"xml", std::nullopt},  {"", std::nullopt}, {"vcard vcf", std::nullopt},
    };
    for (const Case& c : names) {
        const FormatRow* row = format_named(c.name);
        // Turning the pointer into an optional lets found and not found be compared in one check,
        // without dereferencing null.
        EXPECT_EQ(row ? std::optional(row->format) : std::nullopt, c.format) << c.name;
    }
    // The rows pin down what counts as a match. Only the last path component matters, so
    // ".vcf/none" has no format though its directory ends in .vcf. An extension needs its dot, so
    // "vcf" alone fails, and a fixed file name must match whole, so "addressbook.bak" is not an
    // addressbook.
    struct Path {
        const char* path;
        std::optional<Format> read, written;
    } paths[] = {
        {"phones.vcf", Format::vcard, Format::vcard},
        {"Phones.VCARD", Format::vcard, Format::vcard},
        {"dir/with.dots/out.csv", Format::csv, Format::csv},
        {"book.abook", Format::abook, Format::abook},
        {"/home/u/.abook/addressbook", Format::abook, Format::abook},
        {"list.txt", Format::text, Format::text},
        {"list.TSV", Format::text, Format::text},
        {"addressbook.bak", std::nullopt, std::nullopt},
        {"vcf", std::nullopt, std::nullopt},
        {".vcf/none", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Path& p : paths) {
        const FormatRow* r = format_of_path(p.path, Direction::read);
        const FormatRow* w = format_of_path(p.path, Direction::write);
        EXPECT_EQ(r ? std::optional(r->format) : std::nullopt, p.read) << p.path;
        EXPECT_EQ(w ? std::optional(w->format) : std::nullopt, p.written) << p.path;
    }
    // vdir appears only in these lists, as no name or path above leads to it. A new row changes
    // these strings and the unknown format message in the parser test.
    EXPECT_EQ(format_list(Direction::read), "vcard, csv, abook, text or vdir");
    EXPECT_EQ(format_list(Direction::write), "vcard, csv, abook, text or vdir");
}

// A row added later must not take another's name or file name, or go nowhere.
TEST(FormatTable, NoTwoFormatsShareANameOrAFileName) {
    std::vector<std::string> seen;
    for (const FormatRow& row : formats()) {
        EXPECT_TRUE(row.can(Direction::read) || row.can(Direction::write)) << row.name();
        // Comparing addresses demands the very row of the table, not an equal copy. It also
        // catches two rows with the same format, since row_of can return only one of them.
        EXPECT_EQ(&row_of(row.format), &row);
        // The three fields are lists separated by blanks. Joined with spaces they read as one
        // stream of words, and an empty list adds nothing.
        std::istringstream words(std::string(row.names) + " " + std::string(row.extensions) + " " +
                                 std::string(row.file_names));
        // A row's own words are held back until it is done, because it may repeat itself: vcf is
        // both a name and an extension of vcard. Put straight into seen, the second vcf would
        // count as a clash.
        std::vector<std::string> mine;
        for (std::string w; words >> w;) {
            for (const std::string& s : seen) EXPECT_FALSE(cli::same_word(s, w)) << w << " is in two rows";
            mine.push_back(w);
        }
        seen.insert(seen.end(), mine.begin(), mine.end());
    }
}

TEST(Help, ListsEveryOptionAndTheFormatsOfItsWayWrappedToTheWidth) {
    bool flag = false;
    std::string value;
    std::optional<Format> format;
    // The first description is far longer than 79 characters, so the width check at the end can
    // pass only if the text is wrapped.
    const std::vector<cli::Option> options{
        cli::flag("keep-duplicates",
                  "add a contact even when the directory holds an entry of the same name, phone and address "
                  "already, which it otherwise passes over",
                  flag),
        cli::text("file", "PATH", "the directory file", value),
        cli::format_option(Direction::read, "the format", format),
    };
    const cli::Command cmd{"karvex-test", "INPUT...", "What it does.\n", "Exit status is 0.\n", Direction::read};
    const std::string help = cli::help_text(cmd, options);
    // rfind with position 0 tests for a prefix: it gives 0 if the help starts with this text and
    // npos otherwise.
    EXPECT_EQ(help.rfind("Usage: karvex-test [OPTION]... INPUT...\nWhat it does.\n\n", 0), 0u) << help;
    // The leading newline ties each piece to the start of a line, and a trailing blank keeps
    // "--help" from matching a longer name. --help and --version are expected although the options
    // above leave them out, so help_text has to supply them.
    for (const char* head : {"\n  --keep-duplicates  add a contact", "\n  --file=PATH", "\n  --format=FORMAT",
                             "\n  --help ", "\n  --version ", "\n  vcard, vcf ", "\n  abook, addressbook ",
                             "\nExit status is 0.\n"})
        EXPECT_NE(help.find(head), std::string::npos) << head << " in\n" << help;
    EXPECT_NE(help.find("\n  text "), std::string::npos) << "text is read:\n" << help;
    std::istringstream lines(help);
    // getline drops the newline, so 79 is the limit for the visible text of a line.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

} // namespace
