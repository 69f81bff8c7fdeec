// karvex-edit as a user runs it, with editors that are scripts (sed and the shell) working
// on the text it hands them: an unchanged text leaves the directory byte for byte, a
// directory of the old program keeps every entry whose line is left (tails behind NULs,
// stray CRs, a Ctrl-Z and what stands behind it), a changed line is written as Add writes
// it, problems offer to edit again with the text as it was left and marked, or to leave;
// the editor is run as the shell would; --dedupe; entries other writers add while the
// editor is open (Karvex's Add on a pseudo-terminal, an import) are kept, an import while
// the rewrite runs loses nothing, a directory another program wrote anew is not written
// over, and kill -9 at any moment of the write-back leaves the old directory or the new one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "karvex_pty.h"
#include "writers_lock.h"

namespace {

namespace fs = std::filesystem;
using oracle::entry;

void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Ran {
    int status = -1;  // -1: ended by a signal
    std::string err;
};

// An old program's directory: tails of earlier input behind the fields' NULs, an entry with
// a stray CR, a Ctrl-Z end mark and bytes behind it that Find and View never show.
std::string old_directory() {
    std::string alexander = entry("Alexander", "555-0101", "12 Elm Road");
    std::string bob = entry("Bob", "555-0102", "1 Main St");
    bob.replace(4, 5, "ander");  // Bob typed after Alexander: "Bob\0ander\0"
    std::string cid = entry("Cid", "555-0103", "Harbour Lane 4");
    cid.insert(20, "\r");
    std::string dee = entry("Dee", "555-0104", "Hill 2");
    dee.replace(27 + 7, 6, "\0Lane ", 6);  // the address's tail
    return alexander + bob + cid + dee + entry("Eve", "", "") + "\x1A" + "old bytes behind the mark";
}

class Edit : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmpdir_);
        spit(dir_ / "karvex.dat", old_directory());
    }
    fs::path at(const std::string& name) const { return dir_ / name; }
    std::string dat(const std::string& name = "karvex.dat") const { return pty::read_file(at(name)); }

    // An editor: a shell script in the directory, run as EDITOR; body gets the text as $1.
    std::string editor(const std::string& name, const std::string& body) {
        const fs::path p = at(name);
        spit(p, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }
    // The start of a shell command line run in the directory with the editor.
    std::string env(const std::string& editor_command) const {
        return "cd " + quote(dir_.string()) + " && export TMPDIR=" + quote(tmpdir_.string()) + " VISUAL= EDITOR=" +
               quote(editor_command) + " && ";
    }
    // karvex-edit with the editor, answers on standard input.
    Ran edit(const std::string& editor_command, const std::string& args = "", const std::string& answers = "") {
        spit(at("answers.tmp"), answers);
        const std::string cmd = env(editor_command) + quote(KARVEX_EDIT_BIN) + " " + args + " <answers.tmp 2>err.tmp";
        const int st = std::system(cmd.c_str());
        Ran r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.err = dat("err.tmp");
        return r;
    }
    // The files the text was in, left in the temporary folder.
    std::vector<std::string> texts_left() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(tmpdir_)) v.push_back(e.path().filename().string());
        return v;
    }
    // The files of the directory's folder that are neither the test's nor karvex.dat(~).
    std::vector<std::string> others() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("karvex.dat.new-", 0) == 0 || n.rfind("karvex.dat~.new-", 0) == 0) v.push_back(n);
        }
        return v;
    }

    pty::TempDir tmp_;
    fs::path dir_ = tmp_.path();
    fs::path tmpdir_ = dir_ / "tmp with 'quote' and space";
};

// The lines karvex-edit writes for the old directory's entries.
const char* const old_lines[] = {
    "Alexander      | 555-0101    | 12 Elm Road",
    "Bob            | 555-0102    | 1 Main St",
    "Cid            | 555-0103    | Harbour Lane 4",
    "Dee            | 555-0104    | Hill 2",
    "Eve            |             |",
};

TEST_F(Edit, AnUnchangedTextLeavesTheDirectoryByteForByte) {
    const std::string before = dat();
    const std::string show = editor("show.sh", "cp \"$1\" shown.txt");
    // Quit without saving, saved as it was, or with only its padding, comments and blank
    // lines changed: nothing is written.
    for (const std::string& e :
         {std::string("true"), show, editor("pad.sh", "sed -i -e 's/ *| */|/g' -e '1i\\\n# my note\\\n' \"$1\"")}) {
        const Ran r = edit(e);
        EXPECT_EQ(r.status, 0) << e << ": " << r.err;
        EXPECT_EQ(r.err, "karvex-edit: no changes; karvex.dat is as it was\n") << e;
        EXPECT_EQ(dat(), before) << e;
        EXPECT_FALSE(fs::exists(at("karvex.dat~"))) << e;
        EXPECT_TRUE(texts_left().empty()) << e << ": " << texts_left().front();
    }
    // The text shows every entry in file order, and says what stands behind them.
    const std::string shown = dat("shown.txt");
    std::size_t from = 0;
    for (const char* line : old_lines) {
        const std::size_t found = shown.find(std::string("\n") + line + "\n", from);
        EXPECT_NE(found, std::string::npos) << line << " in\n" << shown;
        from = found;
    }
    EXPECT_NE(shown.find("# A Ctrl-Z at byte 347 ends the data; the 25 bytes behind it"), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("# karvex-edit: the entries of karvex.dat", 0), 0u) << shown;
}

TEST_F(Edit, ChangedLinesAreWrittenAsAddWritesThemAndEveryOtherEntryKeepsItsBytes) {
    const std::string before = dat();
    // The old entries' bytes: Alexander, Bob, Cid (with its CR), Dee, Eve.
    const std::size_t ends[] = {69, 138, 208, 277, 346};
    auto old_entry = [&](int i) { return before.substr(i ? ends[i - 1] : 0, ends[i] - (i ? ends[i - 1] : 0)); };
    // Cid's phone changed, Bob removed, Eve moved to the top, two lines added.
    const std::string e = editor("e.sh",
                                 "sed -i -e 's/^Cid .*/Cid | 555-9999 | Harbour Lane 4/' -e '/^Bob /d' -e '/^Eve /d' \"$1\"\n"
                                 "sed -i '/^Alexander /i Eve | |' \"$1\"\n"
                                 "printf '%s\\n' 'Fay | 1 | \\\\x' 'G\xC3\xA9 \\| | 2 | \\ x\\ ' >>\"$1\"");
    const Ran r = edit(e);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dat(), old_entry(4) + old_entry(0) + entry("Cid", "555-9999", "Harbour Lane 4") + old_entry(3) +
                         entry("Fay", "1", "\\x") + entry("G\x82 |", "2", " x ") + "\x1A" + "old bytes behind the mark");
    EXPECT_EQ(dat("karvex.dat~"), before) << "the previous file is kept";
    EXPECT_NE(r.err.find("karvex-edit: karvex.dat: 1 entry changed, 2 added, 1 removed, 3 entries as they were, in a new order\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("karvex-edit: the previous file is kept as karvex.dat~\nkarvex-edit: to go back to it: mv karvex.dat~ "
                         "karvex.dat\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(texts_left().empty());
    EXPECT_TRUE(others().empty());
    // Every entry removed: the bytes behind them stay; the previous file is the one just written.
    const std::string second = dat();
    ASSERT_EQ(edit(editor("none.sh", "sed -i '/^[^#]/d' \"$1\"")).status, 0);
    EXPECT_EQ(dat(), "\x1A" "old bytes behind the mark");
    EXPECT_EQ(dat("karvex.dat~"), second);
}

TEST_F(Edit, ProblemsOfferToEditAgainWithTheTextAsItWasLeftAndMarked) {
    const std::string before = dat();
    // First round: a phone too long, a line without its fields, a character the code page
    // has not got, a name left out. Second round: the text as it was left, marked; fixed.
    const std::string e = editor("e.sh", R"(n=$(cat round 2>/dev/null || echo 0); echo $((n + 1)) >round
cp "$1" "seen$n.txt"
case $n in
0) sed -i 's/^Bob .*/Bob | 555-0102 x 9 | 1 Main St/' "$1"
   printf '%s\n' 'Only a name' ' | 1 | nameless' 'Žan | 1 | x' '# my own note' >>"$1" ;;
*) sed -i -e 's/555-0102 x 9/555 0102/' -e '/^Only a name/d' -e '/^ | 1 | nameless/d' -e 's/^Žan/Zan/' "$1" ;;
esac)");
    struct Case {
        const char* answers;
        int status;
        bool written;
    } cases[] = {{"\n", 0, true}, {"e\n", 0, true}, {"x\nq\n", 1, false}, {"", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answers ") + testing::PrintToString(c.answers));
        spit(at("karvex.dat"), before);
        fs::remove(at("round"));
        const Ran r = edit(e, "", c.answers);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const char* said : {"karvex-edit: line 13: phone \"555-0102 x 9\" is 12 bytes; the field holds 11\n",
                                 "karvex-edit: line 20: not a name, a phone and an address separated by two |",
                                 "karvex-edit: line 21: a contact without a name\n",
                                 "karvex-edit: line 22: name \"\xC5\xBD" "an\" has a character that code page 437 has not got: \"\xC5\xBD\" "
                                 "(U+017D); the nearest it has: \"Zan\"\n",
                                 "karvex-edit: 4 problems in the text; nothing written yet\n",
                                 "karvex-edit: edit again with the problems marked (e), or quit (q)? [e] "})
            EXPECT_NE(r.err.find(said), std::string::npos) << said << " in\n" << r.err;
        EXPECT_TRUE(texts_left().empty());
        if (!c.written) {
            EXPECT_EQ(dat(), before);
            EXPECT_NE(r.err.find("karvex-edit: nothing changed\n"), std::string::npos) << r.err;
            continue;
        }
        std::string want = before;
        want.replace(69, 69, entry("Bob", "555 0102", "1 Main St"));
        want.insert(346, entry("Zan", "1", "x"));
        EXPECT_EQ(dat(), want);
        // The second round's text: the first round's as it was left, each problem marked
        // on the line above it.
        std::string first = dat("seen0.txt");
        const std::string left = first.substr(0, first.find("Bob ")) + "#! the line below: phone \"555-0102 x 9\" is 12 bytes; the field holds 11\n";
        const std::string seen = dat("seen1.txt");
        EXPECT_EQ(seen.rfind(left, 0), 0u) << seen;
        EXPECT_NE(seen.find("Bob | 555-0102 x 9 | 1 Main St\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("\n#! the line below: a contact without a name\n | 1 | nameless\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("\n# my own note\n"), std::string::npos) << seen;
    }
    // A second round with problems again: the marks of the first are taken away, new ones made.
    spit(at("karvex.dat"), before);
    const std::string again = editor("again.sh", R"(cp "$1" "last.txt"; grep -q '^#!' "$1" || echo 'Only a name' >>"$1")");
    const Ran r = edit(again, "", "e\ne\nq\n");
    EXPECT_EQ(r.status, 1);
    const std::string last = dat("last.txt");
    EXPECT_EQ(std::count(last.begin(), last.end(), '!'), 1) << last;
}

TEST_F(Edit, TheEditorIsRunAsTheShellWouldAndWhenItFailsNothingChanges) {
    const std::string before = dat();
    const std::string e = editor("e.sh", "[ \"$1\" = --flag ] && shift && sed -i 's/^Eve .*/Eve | 1 |/' \"$1\"");
    // Arguments in the command; the text's path one word (TMPDIR has blanks and a quote).
    Ran r = edit(e + " --flag");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dat().substr(277, 69), entry("Eve", "1", ""));
    // VISUAL before EDITOR.
    spit(at("karvex.dat"), before);
    const std::string visual = editor("v.sh", "sed -i 's/^Eve .*/Eve | 2 |/' \"$1\"");
    const int st = std::system((env("false") + "VISUAL=" + quote(visual) + " " + quote(KARVEX_EDIT_BIN) + " 2>/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(dat().substr(277, 69), entry("Eve", "2", ""));
    // An editor that fails (vi's :cq) or is not there changes nothing.
    spit(at("karvex.dat"), before);
    struct Case {
        std::string command;
        const char* says;
    } cases[] = {
        {editor("cq.sh", "sed -i '/^Eve/d' \"$1\"; exit 3"), "the editor (" },
        {"no-such-editor-here", "cannot be started (the shell found no such command); nothing changed"},
        {editor("killed.sh", "kill -KILL $$"), "was ended by signal 9"},
    };
    for (const Case& c : cases) {
        r = edit(c.command);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; nothing changed\n"), std::string::npos) << r.err;
        EXPECT_EQ(dat(), before);
        EXPECT_TRUE(texts_left().empty());
    }
    EXPECT_NE(edit(cases[0].command).err.find("exited with status 3"), std::string::npos);
}

TEST_F(Edit, AMissingDirectoryIsMadeOnlyWhenLinesAreAdded) {
    fs::remove(at("karvex.dat"));
    Ran r = edit("true");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(at("karvex.dat")));
    r = edit(editor("add.sh", "echo 'Ann | 555 | 1 Main St' >>\"$1\""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dat(), entry("Ann", "555", "1 Main St"));
    EXPECT_FALSE(fs::exists(at("karvex.dat~"))) << "there was no previous file";
    EXPECT_EQ(r.err, "karvex-edit: karvex.dat: 1 added, 0 entries as they were\n");
}

TEST_F(Edit, DedupeRemovesEntriesThatRepeatAnEarlierOne) {
    std::string tailed = entry("Ann", "1", "A");
    tailed[5] = 'Z';
    const std::string file = entry("Ann", "1", "A") + entry("Bob", "2", "B") + tailed + entry("Ann", "1", "A ") +
                             entry("Bob", "2", "B") + entry("Cid", "3", "C") + "\x1A";
    spit(at("karvex.dat"), file);
    Ran r = edit("false", "--dedupe");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dat(), entry("Ann", "1", "A") + entry("Bob", "2", "B") + entry("Ann", "1", "A ") + entry("Cid", "3", "C") + "\x1A");
    EXPECT_EQ(dat("karvex.dat~"), file);
    EXPECT_NE(r.err.find("karvex-edit: karvex.dat: 2 entries removed that repeated an earlier one (name, phone and "
                         "address), 4 entries kept\n"),
              std::string::npos)
        << r.err;
    const std::string done = dat();
    r = edit("false", "--dedupe");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "karvex-edit: karvex.dat: no entry repeats an earlier one; nothing changed\n");
    EXPECT_EQ(dat(), done);
}

TEST_F(Edit, CommandLine) {
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"--help", 0, "Usage: karvex-edit [OPTION]...\n"},
        {"--version", 0, "karvex-edit (Karvex) " KARVEX_VERSION "\n"},
        {"--bogus", 2, "karvex-edit: unrecognized option '--bogus'\nTry 'karvex-edit --help' for more information.\n"},
        {"extra", 2, "karvex-edit: extra operand 'extra'\n"},
        {"--file", 2, "karvex-edit: option '--file' requires an argument\n"},
        {"--file=.", 1, "karvex-edit: .: "},
    };
    for (const Case& c : cases) {
        const int st = std::system((env("false") + quote(KARVEX_EDIT_BIN) + " " + c.args + " >out.tmp 2>err.tmp").c_str());
        EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, c.status) << c.args;
        const std::string said = dat("out.tmp") + dat("err.tmp");
        EXPECT_NE(said.find(c.says), std::string::npos) << c.args << ": " << said;
    }
    std::system((env("false") + quote(KARVEX_EDIT_BIN) + " --help >out.tmp").c_str());
    for (const char* option : {"--file=PATH", "--dedupe", "--help", "--version"})
        EXPECT_NE(dat("out.tmp").find(option), std::string::npos) << option;
    std::istringstream lines(dat("out.tmp"));
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

// ---- Other writers ----

// Entries another writer adds while the text is being edited stay, behind the edited ones:
// an import run from the editor itself, and Karvex's Add on a pseudo-terminal.
TEST_F(Edit, EntriesAddedWhileTheEditorIsOpenAreKeptBehindTheEditedOnes) {
    // The old directory without the bytes behind its Ctrl-Z, which would keep others from adding.
    const std::string before = old_directory().substr(0, 347);
    spit(at("karvex.dat"), before);
    spit(at("in.csv"), "name,phone\nImported,7\n");
    const std::string e = editor("e.sh", quote(KARVEX_IMPORT_BIN) + " in.csv && sed -i '/^Alexander /d' \"$1\"");
    Ran r = edit(e);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dat(), before.substr(69, 346 - 69) + entry("Imported", "7", "") + "\x1A");
    EXPECT_NE(r.err.find("karvex-edit: 1 entry that another writer added while you edited is kept, behind yours\n"),
              std::string::npos)
        << r.err;

    // Karvex adds an entry while the editor waits for the test's word.
    spit(at("karvex.dat"), before);
    const std::string waits = editor("w.sh", "touch open; while [ ! -e go ]; do sleep 0.02; done; sed -i '/^Bob /d' \"$1\"");
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", (env(waits) + "exec " + quote(KARVEX_EDIT_BIN) + " 2>err.tmp </dev/null").c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const long give_up = oracle::now_ms() + 10000;
    while (!fs::exists(at("open")) && oracle::now_ms() < give_up) usleep(10000);
    ASSERT_TRUE(fs::exists(at("open")));
    {
        pty::Options opt;
        opt.dir = dir_.string();
        pty::Karvex k(KARVEX_BIN, opt);
        ASSERT_TRUE(k.started());
        k.choose(2);
        k.p.send(pty::add_keys("Zed", "9", "Typed meanwhile"));
        ASSERT_TRUE(k.shows("Added Zed phone number "));
    }
    spit(at("go"), "");
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << dat("err.tmp");
    EXPECT_EQ(dat(), before.substr(0, 69) + before.substr(138, 346 - 138) + entry("Zed", "9", "Typed meanwhile") + "\x1A");
    EXPECT_NE(dat("err.tmp").find("1 entry that another writer added while you edited is kept"), std::string::npos)
        << dat("err.tmp");
}

// A directory that another program wrote anew while the text was edited (not by adding
// to it) is not written over: the text stays where the user can take it up again.
TEST_F(Edit, ADirectoryWrittenAnewMeanwhileIsNotWrittenOver) {
    // Longer than the directory was: only its bytes tell that it is not the directory with
    // entries added.
    std::string other;
    for (int i = 0; i < 10; ++i) other += entry("Other" + std::to_string(i), "1", "x");
    spit(at("other.dat"), other);
    const Ran r = edit(editor("e.sh", "cp other.dat karvex.dat.tmp && mv karvex.dat.tmp karvex.dat && sed -i '/^Bob /d' \"$1\""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dat(), other);
    EXPECT_NE(r.err.find("karvex-edit: karvex.dat: was written anew, removed or cut by another program while you edited it, "
                         "not only added to; nothing written\n"),
              std::string::npos)
        << r.err;
    const std::string kept = "karvex-edit: your text is kept in ";
    const std::size_t k = r.err.find(kept);
    ASSERT_NE(k, std::string::npos) << r.err;
    const std::string path = r.err.substr(k + kept.size(), r.err.find('\n', k) - k - kept.size());
    EXPECT_EQ(pty::read_file(path).find("Bob "), std::string::npos) << "the user's text, as it was left";
    EXPECT_NE(pty::read_file(path).find("Alexander "), std::string::npos);
}

TEST_F(Edit, AWriterHoldingTheLockIsWaitedFor) {
    const std::string before = dat();
    std::thread holder;
    {
        auto lock = std::make_unique<oracle::WritersLock>(at("karvex.dat").string());
        ASSERT_TRUE(lock->taken());
        holder = std::thread([l = std::move(lock)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            l.reset();
        });
    }
    const Ran r = edit(editor("e.sh", "sed -i '/^Eve /d' \"$1\""));
    holder.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("karvex-edit: karvex.dat: waiting for another writer to finish (at most 10 seconds)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dat(), before.substr(0, 277) + "\x1A" + "old bytes behind the mark");
}

// A directory of n entries as Add writes them, named Old0, Old1, ...
std::string numbered(int n, const std::string& prefix = "Old") {
    std::string s;
    for (int i = 0; i < n; ++i) s += entry(prefix + std::to_string(i), std::to_string(i), "Some Street " + std::to_string(i));
    return s;
}

// An import started while the edit writes the directory anew: one waits for the other's
// lock, and every entry of both is in the directory at the end.
TEST_F(Edit, AnImportWhileTheRewriteRunsLosesNothing) {
    constexpr int n = 150000, imported = 500;
    std::string csv = "name,phone\n";
    for (int i = 0; i < imported; ++i) csv += "Imp" + std::to_string(i) + "," + std::to_string(i) + "\n";
    spit(at("in.csv"), csv);
    const std::string old = numbered(n);
    int import_waited = 0, edit_kept = 0;
    // The import starts this many ms after the editor's end (before it, when negative).
    const int starts[] = {-20, -5, 0, 2, 4, 6, 8, 10, 14, 20};
    for (const int start : starts) {
        const int round = start;
        spit(at("karvex.dat"), old);
        auto seconds = [](int ms) { return std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1); };
        const std::string e = editor("e.sh", "sed -i '/^Old7 /d' \"$1\"; (sleep " + seconds(std::max(start, 0)) + "; " +
                                                 quote(KARVEX_IMPORT_BIN) + " in.csv 2>import.err; echo $? >import.st) & sleep " +
                                                 seconds(std::max(-start, 0)));
        const Ran r = edit(e);
        ASSERT_EQ(r.status, 0) << r.err;
        const long give_up = oracle::now_ms() + 20000;
        while (dat("import.st").empty() && oracle::now_ms() < give_up) usleep(10000);
        ASSERT_EQ(dat("import.st"), "0\n") << dat("import.err");
        import_waited += dat("import.err").find("waiting for another writer") != std::string::npos;
        edit_kept += r.err.find("added while you edited") != std::string::npos;
        const std::string now = dat();
        ASSERT_EQ(now.size(), old.size() - 69 + imported * 69u) << "the import started at " << round << " ms";
        std::set<std::string> names;
        for (std::size_t at = 0; at < now.size(); at += 69) names.insert(std::string(now.c_str() + at));
        EXPECT_EQ(names.size(), n - 1u + imported);
        EXPECT_EQ(names.count("Old7"), 0u);
        EXPECT_EQ(names.count("Imp0") + names.count("Imp499") + names.count("Old0") + names.count("Old149999"), 4u);
        fs::remove(at("import.st"));
    }
    std::printf("the import waited for the edit's lock %d times; the edit kept the import's entries %d times\n",
                import_waited, edit_kept);
}

// kill -9 at random moments of the write-back: the directory is the old one or the new one,
// each time; a new file left behind is removed by the next write-back.
TEST_F(Edit, KillNineLeavesTheOldDirectoryOrTheNewOne) {
    const char* seed_env = std::getenv("KARVEX_SEED");
    const unsigned seed = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("KARVEX_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string old = numbered(60000);
    const std::string e = editor("e.sh", "sed -i -e '/^Old5 /d' -e 's/^Old9 /New9 /' \"$1\"; touch edited");
    auto start = [&] {
        fs::remove(at("edited"));
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", (env(e) + "exec " + quote(KARVEX_EDIT_BIN) + " 2>/dev/null </dev/null").c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const long give_up = oracle::now_ms() + 10000;
        while (!fs::exists(at("edited")) && oracle::now_ms() < give_up) usleep(200);
        return pid;
    };
    // The whole write-back once, timed from the editor's end.
    spit(at("karvex.dat"), old);
    pid_t pid = start();
    const long t0 = oracle::now_ms();
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    const long run_ms = std::max(5L, oracle::now_ms() - t0);
    const std::string done = dat();
    ASSERT_NE(done, old);
    int as_before = 0, whole = 0, left = 0;
    for (int t = 0; t < 30; ++t) {
        spit(at("karvex.dat"), old);
        const std::vector<std::string> left_before = others();
        pid = start();
        usleep(static_cast<useconds_t>(std::uniform_int_distribution<long>(0, run_ms * 1200)(rng)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        const std::string now = dat();
        ASSERT_TRUE(now == old || now == done) << "try " << t << ": " << now.size() << " bytes, neither the old " << old.size()
                                               << " nor the new " << done.size();
        (now == old ? as_before : whole)++;
        left += !others().empty() && others() != left_before;
        // At most the new file and a second name of the old one, made for karvex.dat~.
        EXPECT_LE(others().size(), 2u);
    }
    std::printf("kill -9: %d left the directory as it was, %d whole, %d left a new file behind\n", as_before, whole, left);
    spit(at("karvex.dat"), old);
    ASSERT_EQ(edit(e).status, 0);
    EXPECT_EQ(dat(), done);
    EXPECT_TRUE(others().empty()) << others().front();
}

} // namespace
