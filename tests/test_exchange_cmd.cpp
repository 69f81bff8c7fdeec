// karvex-export and karvex-import as a user runs them: the round trip through each format
// back to the same bytes, an import that is whole or not at all, the directory's Ctrl-Z and
// torn end, hostile inputs (never a crash, never a partial write), and the command line
// (--help, --version, usage errors and exit statuses).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dat_format.h"
#include "clock.h"
#include "pty_driver.h"
#include "writers_lock.h"

namespace {

namespace fs = std::filesystem;

// Opening with trunc discards what the path held, so a test can lay down a new starting state for
// each case by calling this again. Binary mode and an explicit length let NUL, CR and Ctrl-Z bytes
// reach the file unchanged. The stream closes when the function returns, before a command is
// started to read the file.
void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using oracle::entry;  // the 67 record bytes and CR LF of one entry, as Add writes it

// What one command line left behind. The status is the shell's: a program that the shell waited
// for and that died of a signal can also show as 128 plus the signal number, 139 for signal 11.
// Either way a crash matches none of the statuses 0, 1 and 2 that the tests expect.
struct Ran {
    int status = -1;  // the exit status; -1 when it did not exit (a signal)
    std::string out, err;
};

// The framework builds a new fixture object for each test, so a test starts with its own temporary
// directory and must create the karvex.dat it needs. The tests drive the two programs through a
// shell and judge them by exit status, output and the bytes of the files left behind.
class Commands : public ::testing::Test {
protected:
    fs::path at(const std::string& name) const { return dir_ / name; }

    // Runs the command line (arguments as given to the shell) in the directory.
    Ran run(const std::string& bin, const std::string& args) {
        // The arguments are pasted in unquoted, so a test can pass options, several operands or a
        // redirection such as - <in.csv in one string. The two output redirections stand last and
        // win over an earlier redirection of the same stream in the arguments. The single quotes
        // around the directory and the program hold as long as neither path contains a single
        // quote.
        const std::string cmd = "cd '" + dir_.string() + "' && '" + bin + "' " + args + " >out.tmp 2>err.tmp";
        const int st = std::system(cmd.c_str());
        Ran r;
        // The value of system is a wait status, not an exit status, and has to be taken apart with
        // these macros. If the shell could not be started the value is -1, which does not count as
        // an exit and gives -1 here too.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        // Both files are written anew by the redirections of each run, so they hold the output of
        // this run alone. They lie in the test's directory beside its data and show up when a test
        // lists that directory.
        r.out = pty::read_file(at("out.tmp"));
        r.err = pty::read_file(at("err.tmp"));
        return r;
    }
    // The program paths are macros that expand to string literals; some tests below rely on this
    // and join them to neighbouring literals at compile time. Neither helper names a directory
    // file, so the programs use karvex.dat in the working directory unless the arguments hold
    // --file.
    Ran exp(const std::string& args) { return run(KARVEX_EXPORT_BIN, args); }
    Ran imp(const std::string& args) { return run(KARVEX_IMPORT_BIN, args); }

    pty::TempDir tmp_;
    // Initialised from tmp_, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    fs::path dir_ = tmp_.path();
};

// Entries of every kind a round trip has to carry: accents (code page 437 bytes), commas,
// semicolons, quotes, backslashes, the vCard and CSV specials, empty and full-width fields,
// trailing spaces.
std::string awkward_directory() {
    // A hex escape takes in as many hex digits as follow, so literals are split where a letter or
    // digit such as e, a or 5 comes next. The two 39-byte addresses fill their field in code page
    // 437 but grow to 78 and 117 bytes in UTF-8, so a width counted on the UTF-8 text would refuse
    // them. The entry with box in its name has to stay last and be the sole one with that word:
    // the --replace test filters it out and expects the first six.
    return entry("Ren\x82" "e M\x81ller", "+33 1 23", "1 Rue de la Paix, Paris") +
           entry("Ann", "", "") +
           entry("Ma\xA4" "ana; \"Q\"", "12,34;5", "\x9C" "5 Main St, Flat 2; \"x\" \\ y ^z") +
           entry("NNNNNNNNNNNNNN", "11111111111", std::string(39, '\x81')) +
           entry("Back\\slash ", "  ", "trailing  ") +
           entry("=equals", "+44", "a:b,c;d\\e\"f^g") +
           entry("\xC9\xCD\xBB box", "0", std::string(39, '\xC4'));
}

TEST_F(Commands, RoundTripThroughEachFormatGivesTheSameBytes) {
    const std::string original = awkward_directory();
    spit(at("karvex.dat"), original);
    // The file name's ending chooses the format on the way out and on the way in. The three names
    // differ because an export refuses an OUTPUT that exists unless --force is given.
    for (const char* file : {"out.vcf", "out.csv", "out.abook"}) {
        const Ran e = exp(file);
        ASSERT_EQ(e.status, 0) << e.err;
        const Ran i = imp(std::string("--file back.dat ") + file);
        ASSERT_EQ(i.status, 0) << file << ": " << i.err;
        EXPECT_EQ(pty::read_file(at("back.dat")), original) << file;
        // The next import has to start without a directory file. If back.dat stayed, its contacts
        // would be passed over as already held, and the comparison would succeed whatever the next
        // format had lost.
        fs::remove(at("back.dat"));
    }
}

TEST_F(Commands, ExportWritesStandardOutputByDefaultAndReadsByTheStreamRules) {
    // CRs anywhere are dropped, a torn last entry is left out (and said), what stands
    // behind a Ctrl-Z is not read.
    std::string e1 = entry("Ann", "1", "A");
    // Offset 5 lies in the name field behind the terminator of Ann, so the entry grows to 70 bytes
    // while its text stays the same. Unless the CR is dropped before entries are counted off,
    // Bob's entry would be read one byte out of step.
    e1.insert(5, "\r");
    spit(at("karvex.dat"), e1 + entry("Bob", "2", "B") + "Torn");
    Ran r = exp("--format text");
    // A torn end is a remark on standard error and not a failure: the whole entries are exported
    // and the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Ann\t1\tA\nBob\t2\tB\n");
    EXPECT_NE(r.err.find("karvex-export: karvex.dat: the last 4 characters are a torn entry"), std::string::npos) << r.err;
    // The Ctrl-Z stands exactly between two whole entries, so Bob is missing from the output
    // because of the mark alone and not because his entry is damaged. The operand - names standard
    // output outright, where the run before left OUTPUT out.
    spit(at("karvex.dat"), entry("Ann", "1", "A") + "\x1A" + entry("Bob", "2", "B"));
    r = exp("--format=csv -");
    EXPECT_EQ(r.out, "name,phone,address\r\nAnn,1,A\r\n");
}

TEST_F(Commands, ImportIsAllOrNothing) {
    const std::string before = entry("Old", "1", "");
    spit(at("karvex.dat"), before);
    spit(at("good.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nTEL:1\r\nEND:VCARD\r\n");
    spit(at("bad.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nTEL:+44 20 7946 0958 ext 12\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL:2\r\nEND:VCARD\r\n");
    // The good file comes first on purpose: an import that wrote file by file would have added its
    // Ann before it met the problems in the second. Both problems are expected in one run, so
    // reading goes on after the first.
    const Ran r = imp("good.vcf bad.vcf");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pty::read_file(at("karvex.dat")), before) << "nothing written";
    EXPECT_NE(r.err.find("karvex-import: bad.vcf:8: phone \"+44 20 7946 0958 ext 12\" is 23 bytes; the field holds 11\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("karvex-import: bad.vcf:10: a contact without a name\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("karvex-import: nothing written to karvex.dat: 2 problems\n"), std::string::npos) << r.err;

    // --truncate cuts instead, and says so; --dry-run writes nothing.
    const Ran dry = imp("--truncate --dry-run good.vcf bad.vcf");
    EXPECT_EQ(dry.status, 1) << "the nameless contact is still a problem";
    // The name has 18 bytes, 9 for Alexandra, a space and 8 for Smithson, and is cut to its first
    // 14, which ends in Smit. The phone has exactly 11 bytes and fills its field, so it has to
    // pass without a remark.
    spit(at("cut.csv"), "name,phone\nAnn,1\nAlexandra Smithson,+44 20 7946\n");
    const Ran d = imp("--dry-run --truncate cut.csv");
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.err.find("cut.csv:3: name \"Alexandra Smithson\" is 18 bytes; the field holds 14: cut to \"Alexandra Smit\""),
              std::string::npos) << d.err;
    EXPECT_NE(d.err.find("2 entries checked; nothing written to karvex.dat (--dry-run)"), std::string::npos) << d.err;
    EXPECT_EQ(pty::read_file(at("karvex.dat")), before);
    // The same arguments as the dry run without --dry-run, on a directory just shown to be
    // unchanged, so the two entries come from this run. They are appended behind the old entry in
    // the order of the input.
    const Ran t = imp("--truncate cut.csv");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(pty::read_file(at("karvex.dat")), before + entry("Ann", "1", "") + entry("Alexandra Smit", "+44 20 7946", ""));
}

// The import adds by the one policy Add follows: a missing directory is created, a last
// piece that is not whole is completed, a Ctrl-Z that ends the file stays its end; with data
// behind a Ctrl-Z it refuses, and a dry run says the same.
TEST_F(Commands, ImportCreatesCompletesAndRefusesOnlyDataBehindACtrlZ) {
    // No karvex.dat exists yet in this test, so this first import also covers its creation.
    spit(at("a.csv"), "name,phone,address\nAnn,555,1 Main St\n");
    Ran r = imp("a.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string ann = entry("Ann", "555", "1 Main St");
    EXPECT_EQ(pty::read_file(at("karvex.dat")), ann);

    const std::string old = entry("Old", "1", "");
    // The entry bytes are 67 and the line end 2. Torn has 4 bytes, so 63 NULs complete the record
    // before CR LF. A piece of 67 bytes is a whole record that lacks its line end, and gets those
    // two bytes and nothing else. With a lone Ctrl-Z at the end the new entry goes in front of the
    // mark.
    struct Case {
        std::string before, after;  // after: "" when refused
    } cases[] = {
        {old + "\x1A", old + ann + "\x1A"},
        {old + "Torn", old + "Torn" + std::string(63, '\0') + "\r\n" + ann},
        {old + old.substr(0, 67), old + old.substr(0, 67) + "\r\n" + ann},
        {old + "\x1A" + old, ""},
    };
    for (const Case& c : cases) {
        spit(at("karvex.dat"), c.before);
        // The dry run comes first, while the directory is still in the state of the case. After
        // the real import the Ctrl-Z, Torn and 67-byte cases would already be repaired or
        // extended, and the dry run would judge another file.
        r = imp("--dry-run a.csv");
        EXPECT_EQ(r.status, c.after.empty() ? 1 : 0) << "a dry run says the same: " << r.err;
        r = imp("a.csv");
        if (c.after.empty()) {
            EXPECT_EQ(r.status, 1);
            // Bytes are counted from 1 in this message: the first entry takes bytes 1 to 69, so
            // the mark behind it is byte 70.
            EXPECT_NE(r.err.find("karvex-import: karvex.dat: the Ctrl-Z at byte 70 (behind entry 1) ends the data, and "
                                 "more than end marks stands behind it: entries added would be hidden from Find and "
                                 "View; nothing written"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(pty::read_file(at("karvex.dat")), c.before);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(pty::read_file(at("karvex.dat")), c.after);
        }
    }
}

// An input or an output that is the directory file itself is refused, by its name or as a
// standard stream, and nothing is written.
TEST_F(Commands, TheDirectoryIsNeitherAnInputNorAnOutput) {
    const std::string dir = entry("Ann", "555", "1 Main St");
    spit(at("x.csv"), "name,phone\nBob,1\n");
    spit(at("karvex.dat"), dir);
    // The link gives the directory file a second name, so the cases that use it cannot be caught
    // by comparing names; the two paths have to be recognised as one file.
    fs::create_symlink("karvex.dat", at("link.dat"));
    // The field unchanged names the file whose bytes are compared before and after; it is x.csv
    // where --file makes that the directory. The output redirections are >> and 1<> because both
    // open the file without emptying it. A plain > would have the shell empty the directory before
    // the program started, and nothing could be checked afterwards.
    struct Case {
        bool import;
        const char* args;
        const char* says;
        const char* unchanged;
    } cases[] = {
        {true, "--file x.csv x.csv", "karvex-import: x.csv: is the directory file x.csv itself; nothing written\n", "x.csv"},
        {true, "--format csv karvex.dat", "karvex-import: karvex.dat: is the directory file karvex.dat itself",
         "karvex.dat"},
        {true, "--format csv link.dat", "karvex-import: link.dat: is the directory file karvex.dat itself", "karvex.dat"},
        {true, "--format csv - <karvex.dat", "karvex-import: standard input: is the directory file karvex.dat itself",
         "karvex.dat"},
        {false, ">>karvex.dat", "karvex-export: standard output: is the directory file karvex.dat itself", "karvex.dat"},
        {false, "--format csv 1<>karvex.dat", "karvex-export: standard output: is the directory file", "karvex.dat"},
        {false, "karvex.dat", "karvex-export: karvex.dat: is the directory file karvex.dat itself", "karvex.dat"},
        {false, "--file link.dat karvex.dat", "karvex-export: karvex.dat: is the directory file link.dat itself",
         "karvex.dat"},
    };
    for (const Case& c : cases) {
        const std::string before = pty::read_file(at(c.unchanged));
        // The command is put together here and not by run, because run appends >out.tmp behind the
        // arguments, which would replace the redirection of standard output that two of the cases
        // test.
        const std::string cmd = std::string("'") + (c.import ? KARVEX_IMPORT_BIN : KARVEX_EXPORT_BIN) + "' " + c.args;
        const int st = std::system(("cd '" + dir_.string() + "' && " + cmd + " 2>err.tmp").c_str());
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << c.args;
        const std::string err = pty::read_file(at("err.tmp"));
        EXPECT_NE(err.find(c.says), std::string::npos) << c.args << ": " << err;
        EXPECT_EQ(pty::read_file(at(c.unchanged)), before) << c.args;
    }
    // Another file is still fine.
    EXPECT_EQ(imp("x.csv").status, 0);
    // By now the import before has added Bob to karvex.dat. The output name is new, so nothing but
    // a mistaken match with the directory could refuse it.
    EXPECT_EQ(exp("out.csv").status, 0);
}

// Another writer holds the lock: the import says it waits, gives up after ten seconds with
// a clear message and status 1, and writes nothing.
TEST_F(Commands, ImportWaitsTenSecondsForTheLockThenGivesUp) {
    const std::string before = entry("Old", "1", "");
    spit(at("karvex.dat"), before);
    spit(at("a.csv"), "name\nAnn\n");
    // The lock is taken by the test process itself and held until this object goes out of scope at
    // the end of the test, so the import cannot get it however long it waits.
    oracle::WritersLock held(at("karvex.dat").string());
    // Without the lock the import would succeed at once, and the failures that followed would say
    // nothing about waiting.
    ASSERT_TRUE(held.taken());
    const long t0 = oracle::now_ms();
    const Ran r = imp("a.csv");
    const long ms = oracle::now_ms() - t0;
    EXPECT_EQ(r.status, 1);
    // A lower bound alone: a slow machine may take longer, and the test has to pass there too. It
    // makes this test last ten seconds or more.
    EXPECT_GE(ms, 10000);
    EXPECT_NE(r.err.find("karvex-import: karvex.dat: waiting for another writer to finish (at most 10 seconds)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("karvex-import: karvex.dat: another writer has held the writers' lock for 10 seconds; "
                         "nothing written\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(pty::read_file(at("karvex.dat")), before);
}

TEST_F(Commands, HostileInputsGiveAClearErrorOrAnImportNeverACrashOrAPartialWrite) {
    const std::string before = entry("Old", "1", "");
    // Two of the inputs hold NUL bytes and pass their length to the string constructor, 46 and 6,
    // because a plain literal would end at the first NUL. In utf.vcf the byte C3 opens a two-byte
    // sequence, but 28, an opening parenthesis, cannot continue one; the message therefore shows
    // C3 escaped and the parenthesis as itself. In photo.vcf the 10 MiB lie in a property that no
    // field needs, while in long.vcf they lie in the name and pass its limit of 65536.
    struct Case {
        const char* file;
        std::string bytes;
        int status;
        const char* says;  // in standard error; "" for a clean import
    } cases[] = {
        {"long.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + std::string(10 << 20, 'x') + "\r\nEND:VCARD\r\n", 1,
         "long.vcf:3: FN is longer than 65536 bytes"},
        {"photo.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Pic\r\nPHOTO;ENCODING=b:" + std::string(10 << 20, 'Q') + "\r\nEND:VCARD\r\n", 0, ""},
        {"qp.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:Bo=\r\n",
         1, "qp.vcf:7: a quoted-printable value ends in a soft line break at the end of the file"},
        {"nul.vcf", std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\0nn\r\nEND:VCARD\r\n", 46), 1,
         "nul.vcf:3: name \"A\\x00nn\" has a control character, U+0000"},
        {"utf.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\xC3\x28\r\nEND:VCARD\r\n", 1, "utf.vcf:3: name \"Ann\\xC3(\" is not UTF-8"},
        {"bin.vcf", std::string("\x00\xFF\x1A\x01\r\n", 6), 1, "bin.vcf:1: a line outside a card"},
        {"wide.csv", [] {
             // Builds a header of 1000001 columns, name and a million called x, and one row that
             // has Ann in the first and nothing in the others. The lambda is called on the spot,
             // so the case holds the finished string.
             std::string s = "name";
             for (int i = 0; i < 1000000; ++i) s += ",x";
             return s + "\nAnn" + std::string(1000000, ',') + "\n";
         }(), 0, ""},
        {"quote.csv", "name\n\"Ann\n", 1, "quote.csv:2: a quoted field begun here has no closing quote"},
    };
    for (const Case& c : cases) {
        // Every case starts from the same single entry, so an import that succeeded earlier cannot
        // change the size or the bytes compared here.
        spit(at("karvex.dat"), before);
        spit(at(c.file), c.bytes);
        const Ran r = imp(c.file);
        // The status is compared exactly, so a crash fails the case even when an error was
        // expected. The message is cut to 300 bytes to keep a failure readable, since these inputs
        // run to millions of bytes.
        EXPECT_EQ(r.status, c.status) << c.file << ": " << r.err.substr(0, 300);
        const std::string now = pty::read_file(at("karvex.dat"));
        if (c.status == 0) {
            // 69 is one entry with its line end, so a clean import added exactly one contact.
            EXPECT_EQ(now.size(), before.size() + 69) << c.file;
        } else {
            EXPECT_EQ(now, before) << c.file;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << ": " << r.err.substr(0, 300);
        }
        fs::remove(at(c.file));
    }
}

TEST_F(Commands, CommandLine) {
    // This test creates no files of its own. Status 2 means the command line is wrong and 1 that
    // the work failed: x.csv does not exist, yet the cases that misuse options around it expect 2,
    // so the options are judged before the input is opened. The --help cases that begin with a
    // line break and two spaces require the option or format to start a line of its list.
    struct Case {
        bool import;
        const char* args;
        int status;
        const char* says;  // in standard output for status 0, else in standard error
    } cases[] = {
        {false, "--version", 0, "karvex-export (Karvex) " KARVEX_VERSION "\n"},
        {true, "--version", 0, "karvex-import (Karvex) " KARVEX_VERSION "\n"},
        {false, "--help", 0, "Usage: karvex-export [OPTION]... [OUTPUT]"},
        {true, "--help", 0, "Usage: karvex-import [OPTION]... INPUT..."},
        {false, "--bogus", 2, "karvex-export: unrecognized option '--bogus'\nTry 'karvex-export --help' for more information.\n"},
        {false, "--format xml", 2, "karvex-export: unknown format 'xml'"},
        {false, "--format", 2, "option '--format' requires an argument"},
        {false, "a b", 2, "karvex-export: extra operand 'b'"},
        {false, "", 1, "karvex-export: karvex.dat: No such file or directory\n"},
        {false, "--file .", 1, "karvex-export: .: not an ordinary file\n"},
        {true, "", 2, "karvex-import: missing input file operand"},
        {true, "contacts.json", 2, "cannot tell the format of 'contacts.json' from its name; give --format"},
        {true, "-", 2, "standard input needs --format"},
        {true, "--columns name,email x.csv", 2, "--columns: unknown column"},
        {true, "--replace --update x.csv", 2, "karvex-import: --replace and --update cannot be given together\n"},
        {true, "missing.vcf", 1, "karvex-import: missing.vcf: No such file or directory\n"},
        {true, "--format vcard .", 1, "karvex-import: .: no .vcf files in this folder\n"},  // a folder is a vdir
        {true, "--format csv .", 2, "karvex-import: '.' is a folder, which is read as a vdir (its .vcf files)\n"},
        // The one parser's rules, the same in both commands.
        {false, "--format=xml", 2, "karvex-export: unknown format 'xml' (vcard, csv, abook, text or vdir)\n"},
        {true, "--format=vdir x.csv", 2,
         "karvex-import: 'x.csv' is not a folder (--format=vdir reads one)\n"
         "Try 'karvex-import --help' for more information.\n"},
        {true, "--dry-run=1 x.csv", 2, "karvex-import: option '--dry-run' doesn't allow an argument\nTry"},
        {false, "-o x.vcf", 2, "karvex-export: invalid option -- 'o'\nTry 'karvex-export --help'"},
        {true, "x.csv --file", 2, "karvex-import: option '--file' requires an argument\nTry 'karvex-import --help'"},
        {true, "-- --dry-run.csv", 1, "karvex-import: --dry-run.csv: No such file or directory\n"},
        {false, "--help", 0, "\n  --file=PATH "},
        {false, "--help", 0, "\n  text "},
        {true, "--help", 0, "\n  --dry-run "},
        {true, "--help", 0, "\n  abook, addressbook "},
    };
    for (const Case& c : cases) {
        const Ran r = c.import ? imp(c.args) : exp(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // Help and version text belong on standard output and errors on standard error, so text
        // sent to the wrong stream fails the case even when its words are right.
        const std::string& text = c.status == 0 ? r.out : r.err;
        EXPECT_NE(text.find(c.says), std::string::npos) << c.args << ": " << text;
    }
}

// --replace: the directory becomes exactly what the input holds, whatever it held (a
// Ctrl-Z, data behind one, a torn end), through the rewrite, the previous file kept as
// NAME~; the export's text read back gives the same entries; an input without entries
// (an export that failed in the pipe) is refused.
TEST_F(Commands, ImportReplaceMakesTheDirectoryWhatTheInputHolds) {
    const std::string original = awkward_directory();
    spit(at("karvex.dat"), original);
    // The program run here is a shell, so the pipeline's status is that of its last command, the
    // import, and err.tmp gathers the errors of the whole pipeline. Export and import use the same
    // karvex.dat at the same time. The text format has one line for an entry, so grep removes the
    // box entry and leaves the rest as they were.
    Ran r = run("/bin/sh", "-c \"'" + std::string(KARVEX_EXPORT_BIN) + "' --format text | grep -v box | '" +
                               KARVEX_IMPORT_BIN + "' --replace --format text -\"");
    ASSERT_EQ(r.status, 0) << r.err;
    // Six entries of 69 bytes, 414 in all: the seven of the sample without its last.
    EXPECT_EQ(pty::read_file(at("karvex.dat")), original.substr(0, 6 * 69));
    EXPECT_EQ(pty::read_file(at("karvex.dat~")), original);
    // The whole of standard error is compared, so the export at the head of the pipe must have
    // been silent as well.
    EXPECT_EQ(r.err, "karvex-import: karvex.dat: 6 entries in the place of all it held; the previous file is kept as "
                     "karvex.dat~\n");
    // Whatever the directory held goes; a dry run writes nothing.
    spit(at("in.csv"), "name,phone\nAnn,1\n");
    // What karvex.dat~ should hold. It starts as the sample, kept by the replacement above, and
    // follows the loop: first the file with the hidden entry, then Torn, and still Torn after the
    // empty file.
    std::string kept = original;
    for (const std::string& held : {entry("Old", "1", "") + "\x1A" + entry("Hidden", "2", ""), std::string("Torn"),
                                    std::string()}) {
        spit(at("karvex.dat"), held);
        // The dry run leaves the directory as held, so the real run after it replaces that same
        // content and not something already new.
        r = imp("--replace --dry-run in.csv");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(pty::read_file(at("karvex.dat")), held);
        r = imp("--replace in.csv");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(pty::read_file(at("karvex.dat")), entry("Ann", "1", ""));
        if (!held.empty()) kept = held;  // an empty file is not kept
        EXPECT_EQ(pty::read_file(at("karvex.dat~")), kept);
    }
    // Nothing to put in its place: refused, the directory as it was.
    r = run("/bin/sh", "-c \"'" + std::string(KARVEX_EXPORT_BIN) + "' --format text | grep -v . | '" + KARVEX_IMPORT_BIN +
                           "' --replace --format text -\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pty::read_file(at("karvex.dat")), entry("Ann", "1", ""));
    // Lines that are not the export's text are problems, named by their line.
    spit(at("bad.txt"), "Ann\t1\tA\nonly a name\n");
    r = imp("--replace bad.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("karvex-import: bad.txt:2: a line that is not a name, a phone and an address separated by two tabs: \"only a name\""),
              std::string::npos)
        << r.err;
}

TEST_F(Commands, ImportReadsStandardInputAndAFailedExportLeavesItsOutputAsItWas) {
    spit(at("in.csv"), "name,phone\nAnn,1\n");
    Ran r = imp("--format csv - <in.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pty::read_file(at("karvex.dat")), entry("Ann", "1", ""));
    // An export that cannot read the directory leaves OUTPUT alone.
    spit(at("keep.vcf"), "old");
    // none.dat does not exist, so the export fails before it has anything to write, and the old
    // bytes have to survive.
    r = exp("--file none.dat keep.vcf");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pty::read_file(at("keep.vcf")), "old");
    r = exp("keep.vcf");
    EXPECT_EQ(r.status, 1) << "an OUTPUT that exists is replaced only with --force";
    EXPECT_NE(r.err.find("karvex-export: keep.vcf: File exists; --force replaces it"), std::string::npos) << r.err;
    EXPECT_EQ(pty::read_file(at("keep.vcf")), "old");
    r = exp("--force keep.vcf");
    EXPECT_EQ(r.status, 0);
    // A search backwards from position 0 can match at the very start and nowhere else, so a result
    // of 0 means that the file begins with this text.
    EXPECT_EQ(pty::read_file(at("keep.vcf")).rfind("BEGIN:VCARD\r\n", 0), 0u);
    // Checks that the listing is not empty: over an empty one the loop below would pass without
    // having looked at a single name.
    EXPECT_EQ(fs::directory_iterator(dir_) == fs::directory_iterator(), false);
    for (const auto& f : fs::directory_iterator(dir_))
        EXPECT_EQ(f.path().filename().string().find("karvex-export"), std::string::npos) << "a temporary left: " << f.path();
}

// Every name of a format and every file name it is known by, the same in both commands.
TEST_F(Commands, BothCommandsKnowEveryFormatByEachOfItsNames) {
    const std::string original = entry("Ann", "555", "1 Main St") + entry("Bob", "", "");
    spit(at("karvex.dat"), original);
    fs::create_directory(at("sub"));
    // The files written all have different names, because an export without --force refuses one
    // that exists. Mixed case such as OUT.VCF and Out.Csv checks that endings are matched without
    // regard to case. The file sub/addressbook has no ending and is known by its last path
    // component. Where a name says nothing of the format, as with book.dat, the import is told it
    // with --format.
    struct Case {
        const char* export_args;
        const char* written;      // the file written, "" for standard output
        const char* begins;       // what it begins with
        const char* import_args;  // "" when the format is not read
    } cases[] = {
        {"--format=vcf", "", "BEGIN:VCARD\r\n", ""},
        {"--format VCARD out.txt", "out.txt", "BEGIN:VCARD\r\n", "--format=vcf out.txt"},
        {"out.vcard", "out.vcard", "BEGIN:VCARD\r\n", "out.vcard"},
        {"OUT.VCF", "OUT.VCF", "BEGIN:VCARD\r\n", "--format vcard - <OUT.VCF"},
        {"Out.Csv", "Out.Csv", "name,phone,address\r\n", "Out.Csv"},
        {"--format addressbook -", "", "# abook addressbook file\n", ""},
        {"sub/addressbook", "sub/addressbook", "# abook addressbook file\n", "sub/addressbook"},
        {"--format=abook book.dat", "book.dat", "# abook addressbook file\n", "--format addressbook book.dat"},
        {"list.tsv", "list.tsv", "Ann\t555\t1 Main St\n", ""},
        {"--format text", "", "Ann\t555\t1 Main St\n", ""},
    };
    for (const Case& c : cases) {
        const Ran e = exp(c.export_args);
        ASSERT_EQ(e.status, 0) << c.export_args << ": " << e.err;
        const std::string written = *c.written ? pty::read_file(at(c.written)) : e.out;
        EXPECT_EQ(written.rfind(c.begins, 0), 0u) << c.export_args << ": " << written.substr(0, 80);
        // The bare * tests for an empty string: such a case checks what was written and is not
        // read back.
        if (!*c.import_args) continue;
        const Ran i = imp(std::string("--file back.dat ") + c.import_args);
        ASSERT_EQ(i.status, 0) << c.import_args << ": " << i.err;
        EXPECT_EQ(pty::read_file(at("back.dat")), original) << c.import_args;
        fs::remove(at("back.dat"));
    }
}

TEST_F(Commands, AFailedWriteSaysItsCause) {
    spit(at("karvex.dat"), entry("Ann", "555", ""));
    // On Linux a write to /dev/full fails with no space left on the device. Output may be
    // buffered, so the error can come as late as the final flush or close, and it still has to
    // reach the exit status. The path exists, yet the expected error is that of the write and not
    // that --force is missing.
    const Ran r = exp("/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "karvex-export: /dev/full: write error: No space left on device\n");
    // --help's own output too (run's redirections would come after this one).
    const int st = std::system(("'" KARVEX_IMPORT_BIN "' --help >/dev/full 2>'" + at("err.tmp").string() + "'").c_str());
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1);
    EXPECT_EQ(pty::read_file(at("err.tmp")), "karvex-import: write error: No space left on device\n");
}


// Every entry Karvex can hold comes back from its own export in each format: an empty
// name, full fields, specials; one of three empty fields through the text format.
TEST_F(Commands, EveryEntryComesBackFromItsOwnExportAnEmptyNameIncluded) {
    // Two entries without a name join the seven of the sample. Elsewhere in these tests a contact
    // without a name is a problem for the import, so the exported files have to carry an empty
    // name in a form that the import accepts.
    const std::string original = awkward_directory() + entry("", "555 0100", "no name") + entry("", "1", "");
    spit(at("karvex.dat"), original);
    // The entries of a directory file, in a set (a vdir's files have no order).
    auto sorted = [](const std::string& bytes) {
        std::vector<std::string> v;
        // Cuts the file into pieces of 69 bytes and leaves out a shorter rest at the end. Equal
        // entries stay in the vector as often as they occur, so a lost duplicate would show.
        for (std::size_t at = 0; at + 69 <= bytes.size(); at += 69) v.push_back(bytes.substr(at, 69));
        std::sort(v.begin(), v.end());
        return v;
    };
    for (const char* out : {"out.vcf", "out.csv", "out.abook", "out.txt", "out-vdir/"}) {
        const Ran e = exp(out);
        ASSERT_EQ(e.status, 0) << out << ": " << e.err;
        const Ran i = imp(std::string("--file back.dat ") + out);
        ASSERT_EQ(i.status, 0) << out << ": " << i.err;
        // The slash at the end of the name is what asks for a vdir, so it also tells which
        // comparison to use. The other formats have to keep the order of the entries as well.
        if (std::string(out).back() == '/') EXPECT_EQ(sorted(pty::read_file(at("back.dat"))), sorted(original)) << out;
        else EXPECT_EQ(pty::read_file(at("back.dat")), original) << out;
        fs::remove(at("back.dat"));
    }
    // An entry with three empty fields is a text line of two tabs and nothing else. It must not be
    // skipped as a blank line, and it stands first so that a loss would also shift Ann.
    const std::string empty = entry("", "", "") + entry("Ann", "", "");
    spit(at("karvex.dat"), empty);
    ASSERT_EQ(exp("--format text all.txt").status, 0);
    const Ran i = imp("--file back.dat all.txt");
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(pty::read_file(at("back.dat")), empty);
}

// Producers' files through the command line, with the options each one needs.
TEST_F(Commands, ProducersFilesWithTheirOptions) {
    const std::string P = KARVEX_PRODUCERS_DIR;
    // The same files appear with and without their options, so each option is shown to make the
    // difference. Code page 437 has no curly apostrophe: --transliterate turns it into a plain
    // one, while --skip-invalid leaves that contact out and imports the others. excel-unicode.txt
    // needs --format csv because the ending .txt stands for the text format.
    struct Case {
        std::string args;
        int status;
        std::string text;   // the directory afterwards, as the text export
        const char* says;   // in standard error
    } cases[] = {
        {"--charset windows-1252 --transliterate " + P + "/outlook.csv", 0,
         "Priya Shah\t01134960001\t1 High St, Leeds, LS1 4DY, UK\nSe\xC3\xA1n O'Neill\t01904 55501\t5 Park Rd, York, YO1 7HH\n"
         "Fabrikam\t555 0175\t4 Dock Rd, Hull\n",
         "outlook.csv:3: name \"Se\xC3\xA1n O\xE2\x80\x99Neill\" transliterated to \"Se\xC3\xA1n O'Neill\"\n"},
        {P + "/outlook.csv", 1, "", "is not UTF-8 (byte 3; --charset names the input's character set when it is another)"},
        {"--prefer=home " + P + "/google.csv", 0,
         "Ann Lee\t555-0199\t1 Main St, Springfield, 12345, US\nAcme Ltd\t02079460000\t\nRaj Patel\t0161 496 0\t2 Quay St, Manchester\n",
         ""},
        {"--skip-invalid " + P + "/apple.vcf", 0, "Chlo\xC3\xA9 Duval\t04 72 00 00\t\nAcme Inc.\t+1 555 0100\t\n",
         "apple.vcf:5: name \"Aoife O\xE2\x80\x99" "Brien\" has a character that code page 437 has not got"},
        {P + "/apple.vcf", 1, "", "karvex-import: nothing written to karvex.dat: 1 problem\n"},
        {"--format csv " + P + "/excel-unicode.txt", 0, "Zo\xC3\xAB Ng\t0412 555\t7 Bay Rd, Sydney\n", ""},
        {P + "/classic-mac.vcf " + P + "/thunderbird.csv", 0,
         "Ada Moss\t555 0111\t\nKai Berg\t0171 555\tLindenweg 3, Bremen, 28195, Germany\nLena\t0421 777\tAm Markt 1, Bremen\n", ""},
    };
    for (const Case& c : cases) {
        // Each case begins without a directory, so the text export shows the contacts of this case
        // alone. On the first round there is nothing to remove, and remove accepts that.
        fs::remove(at("karvex.dat"));
        const Ran i = imp(c.args);
        EXPECT_EQ(i.status, c.status) << c.args << ": " << i.err;
        EXPECT_NE(i.err.find(c.says), std::string::npos) << c.args << ": " << i.err;
        const Ran t = exp("--format text");
        // After a refused import there is no directory to export, so the export's output counts in
        // the comparison only when the import was to succeed.
        EXPECT_EQ(c.status == 0 ? t.out : "", c.text) << c.args;
    }
}

TEST_F(Commands, AnInputWithoutContactsOrOnlyProblemsIsNoSuccess) {
    spit(at("empty.vcf"), "");
    spit(at("header.csv"), "Name,Phone\r\n");
    spit(at("good.csv"), "name,phone\nAnn,1\n");
    spit(at("bad.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL:1\r\nEND:VCARD\r\n");
    // One input without contacts fails the run even when another input is good. With
    // --skip-invalid a bad card is left out, but the run succeeds only if something remains to
    // add: bad.vcf alone gives 1, and with good.csv beside it 0.
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"empty.vcf", 1, "karvex-import: empty.vcf: no contacts (an empty file, or only a header row?)\n"},
        {"header.csv good.csv", 1, "karvex-import: header.csv: no contacts"},
        {"--skip-invalid bad.vcf", 1, "karvex-import: nothing written to karvex.dat: 1 problem\n"},
        {"--skip-invalid bad.vcf good.csv", 0, "karvex-import: 1 entry added to karvex.dat\n"},
    };
    for (const Case& c : cases) {
        fs::remove(at("karvex.dat"));
        const Ran r = imp(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
}

TEST_F(Commands, MessagesShowTheInputsControlBytesEscaped) {
    // The first line holds terminal sequences that would set the window title and clear the screen
    // if a message repeated them raw. The other one stands inside a card, so a line reported from
    // there is covered by the same check.
    spit(at("evil.vcf"), "\x1B]0;owned\x07\x1B[2J\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\n\x1B[31mX\r\nEND:VCARD\r\n");
    const Ran r = imp("evil.vcf");
    EXPECT_EQ(r.status, 1);
    // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, count as large;
    // as a signed char they would be negative and fail the test.
    for (unsigned char b : r.err) EXPECT_TRUE(b >= 0x20 || b == '\n') << "byte " << int(b) << " in " << r.err;
    EXPECT_NE(r.err.find("evil.vcf:1: a line outside a card: \"\\x1B]0;owned\\x07\\x1B[2J\""), std::string::npos) << r.err;
}

TEST_F(Commands, ExportNeverReplacesTheDirectoryOrAFileWithoutForce) {
    const std::string dat = entry("Ann", "555", "1 Main St");
    spit(at("karvex.dat"), dat);
    fs::create_symlink("karvex.dat", at("link.vcf"));
    spit(at("old.vcf"), "keep");
    // Three of the cases add --force, which permits replacing an ordinary file but has to stop at
    // the directory, whether it is named directly, through a link or with ./ in front.
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"karvex.dat", "karvex-export: karvex.dat: is the directory file karvex.dat itself; nothing written\n"},
        {"--force karvex.dat", "karvex-export: karvex.dat: is the directory file karvex.dat itself; nothing written\n"},
        {"--force link.vcf", "karvex-export: link.vcf: is the directory file karvex.dat itself; nothing written\n"},
        {"--force ./karvex.dat", "is the directory file karvex.dat itself"},
        {"old.vcf", "karvex-export: old.vcf: File exists; --force replaces it\n"},
    };
    for (const Case& c : cases) {
        const Ran r = exp(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_EQ(pty::read_file(at("karvex.dat")), dat);
    EXPECT_EQ(pty::read_file(at("old.vcf")), "keep");
    // The same file that was refused in the loop is now replaced, so the refusal depended on the
    // missing option and on nothing else in its name or content.
    EXPECT_EQ(exp("--force old.vcf").status, 0);
    EXPECT_EQ(pty::read_file(at("old.vcf")).rfind("BEGIN:VCARD", 0), 0u);

    // With --force, through a symbolic link its target is replaced, the link stays, the
    // mode is kept; a file of several names is refused; no temporary is left behind.
    fs::create_directory(at("real"));
    spit(at("real/book.vcf"), "old");
    // This is mode 0640. A new file under the common umask 022 would get 0644, so the check below
    // can tell a kept mode from a default one.
    fs::permissions(at("real/book.vcf"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real/book.vcf", at("book.vcf"));
    Ran r = exp("--force book.vcf");
    ASSERT_EQ(r.status, 0) << r.err;
    // An export that renamed its new file onto the path as given would turn the link into an
    // ordinary file and leave real/book.vcf with its old bytes.
    EXPECT_TRUE(fs::is_symlink(at("book.vcf")));
    EXPECT_EQ(pty::read_file(at("real/book.vcf")).rfind("BEGIN:VCARD", 0), 0u);
    EXPECT_EQ(fs::status(at("real/book.vcf")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Now the file has two names. Putting a new file in the place of one would leave second.vcf
    // with the former content, so the two names would part; the export refuses instead.
    fs::create_hard_link(at("real/book.vcf"), at("second.vcf"));
    r = exp("--force book.vcf");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("has other names (hard links)"), std::string::npos) << r.err;
    // Looks in the folder of the link's target, since that is where the replaced file lies. The
    // refused export has run as well by now, so both outcomes are covered.
    for (const auto& f : fs::directory_iterator(at("real")))
        EXPECT_EQ(f.path().filename().string().find("karvex-export"), std::string::npos) << f.path();
}

TEST_F(Commands, AnEmptyDirectoryExportsToAnEmptyFile) {
    spit(at("karvex.dat"), "");
    // Both formats write nothing but entries, so no entries means no bytes. The file must exist
    // all the same, and the status is 0: an empty directory is no error.
    for (const char* out : {"empty.vcf", "empty.txt"}) {
        const Ran r = exp(out);
        EXPECT_EQ(r.status, 0) << out << ": " << r.err;
        EXPECT_TRUE(fs::exists(at(out))) << out;
        EXPECT_EQ(fs::file_size(at(out)), 0u) << out;
    }
}

TEST_F(Commands, ExportsToOneOutputAtOnceGiveOneOfThemWhole) {
    // Two directories of the same size, so that the two exports overlap.
    std::string dat, other;
    // Each directory is 6900000 bytes, enough for the exports to take some time. Both use the same
    // digits and differ in one letter of the name and in the address, so the two results have the
    // same length and a mixture can be told only by comparing the content.
    for (int i = 0; i < 100000; ++i) {
        dat += entry("N" + std::to_string(i), std::to_string(i), "A");
        other += entry("M" + std::to_string(i), std::to_string(i), "B");
    }
    spit(at("karvex.dat"), dat);
    spit(at("b.dat"), other);
    ASSERT_EQ(exp("--format text one.txt").status, 0);
    ASSERT_EQ(exp("--file b.dat --format text two.txt").status, 0);
    const std::string one = pty::read_file(at("one.txt")), two = pty::read_file(at("two.txt"));
    // Whether the two exports overlap is a matter of timing, so the race is run eight times. From
    // the second round on out.txt exists, which is why both commands carry --force.
    for (int round = 0; round < 8; ++round) {
        // Both exports run in the background of one subshell. wait without operands returns 0
        // whatever the jobs returned, so the assertion shows that the shell ran through, and the
        // content of out.txt decides the rest.
        const std::string cmd = "cd '" + dir_.string() + "' && ('" KARVEX_EXPORT_BIN "' --force --format text out.txt & '"
                                KARVEX_EXPORT_BIN "' --force --file b.dat --format text out.txt & wait)";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string got = pty::read_file(at("out.txt"));
        EXPECT_TRUE(got == one || got == two) << "round " << round << ": " << got.size() << " bytes";
    }
}


TEST_F(Commands, AContactTheDirectoryHoldsAlreadyIsPassedOverUnlessKept) {
    // Ann as Add wrote her, with an older entry's tail behind her name's terminator.
    std::string ann = entry("Ann", "555", "1 Main St");
    // The name is Ann at offsets 0 to 2 with its terminator at 3, so xyz goes to offsets 4 to 6,
    // where a reader of the name does not look. A comparison of raw bytes would take this entry
    // for a different contact and add Ann a second time.
    ann.replace(4, 3, "xyz");
    spit(at("karvex.dat"), ann);
    // The first row equals the entry held, the second differs from it in one digit of the phone,
    // and the third is new. One is passed over and two are added, so the same name alone does not
    // make a duplicate.
    spit(at("in.csv"), "name,phone,address\nAnn,555,1 Main St\nAnn,556,1 Main St\nBob,1,\n");
    Ran r = imp("in.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("karvex-import: passed over 1 contact that karvex.dat holds already, name, phone and address "
                         "(--keep-duplicates adds them)\n"),
              std::string::npos) << r.err;
    // The old entry is compared with its xyz still in place: passing a contact over must not
    // rewrite the entry it matched.
    EXPECT_EQ(pty::read_file(at("karvex.dat")), ann + entry("Ann", "556", "1 Main St") + entry("Bob", "1", ""));
    r = imp("in.csv");  // the same file again adds nothing
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("passed over 3 contacts"), std::string::npos) << r.err;
    EXPECT_EQ(pty::read_file(at("karvex.dat")).size(), 3u * 69);
    r = imp("--keep-duplicates in.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    // Three entries held and three added again make six, 414 bytes.
    EXPECT_EQ(pty::read_file(at("karvex.dat")).size(), 6u * 69);
}


TEST_F(Commands, UpdateReplacesThePhoneAndAddressOfTheEntryOfTheSameName) {
    std::string bob = entry("Bob", "555 0200", "Old Rd");
    bob.replace(4, 3, "xyz");  // an older entry's tail behind the name's terminator stays
    const std::string before = entry("Ann", "555 0100", "1 Main St") + bob + entry("Zoe", "1", "");
    spit(at("karvex.dat"), before);
    // The rows stand in another order than the directory: Bob has a new phone and address, Ann is
    // unchanged and Cy is new. The result has to keep the directory's order, with Cy appended at
    // the end.
    spit(at("in.csv"), "name,phone,address\nBob,555 0299,New Rd\nAnn,555 0100,1 Main St\nCy,7,\n");
    Ran r = imp("--update in.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "karvex-import: karvex.dat: 1 entry updated, 1 added, 1 contact as the directory holds them already\n");
    std::string new_bob = entry("Bob", "555 0299", "New Rd");
    // The expected entry carries the same xyz, because an update touches the phone and address
    // fields and leaves the bytes of the name field alone. The new phone and address are as long
    // as the old ones, 8 and 6 bytes, so the expected bytes do not depend on what stands behind a
    // shorter value.
    new_bob.replace(4, 3, "xyz");
    EXPECT_EQ(pty::read_file(at("karvex.dat")), entry("Ann", "555 0100", "1 Main St") + new_bob + entry("Zoe", "1", "") +
                                                    entry("Cy", "7", ""));
    // The same import again changes nothing, and does not even write the file anew.
    const std::string now = pty::read_file(at("karvex.dat"));
    const auto written = fs::last_write_time(at("karvex.dat"));
    // Two signs are checked because each catches another way of writing: a new file renamed into
    // place has a different inode number, and a write into the existing file changes its
    // modification time.
    struct stat before_st {}, after_st {};
    ASSERT_EQ(::stat(at("karvex.dat").c_str(), &before_st), 0);
    r = imp("--update in.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pty::read_file(at("karvex.dat")), now);
    ASSERT_EQ(::stat(at("karvex.dat").c_str(), &after_st), 0);
    EXPECT_EQ(before_st.st_ino, after_st.st_ino) << "the file was written anew";
    EXPECT_EQ(fs::last_write_time(at("karvex.dat")), written);
    // A file that Find reads otherwise than its bytes (a CR inside an entry) is not rewritten.
    std::string cr = entry("Ann", "1", "");
    // The inserted CR makes the file 70 bytes long, no longer a whole number of 69-byte entries.
    // The input names Ann with another phone, so there is an update to make and the refusal is not
    // just a case of nothing to do.
    cr.insert(5, "\r");
    spit(at("karvex.dat"), cr);
    r = imp("--update in.csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--update rewrites only a file of whole entries as Add writes them; nothing written"),
              std::string::npos) << r.err;
    EXPECT_EQ(pty::read_file(at("karvex.dat")), cr);
}

} // namespace
