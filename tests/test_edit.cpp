// karvex-edit's parts: the editor's text (an entry's line, a line's fields, the escapes,
// one canonical form and its key), the snapshot of a directory with everything the reading
// rules leave out (stray CRs, a torn last piece, a Ctrl-Z and what stands behind it), the
// matching of edited lines with entries (left, removed, changed, added, moved, repeated),
// and the write-back with other writers' entries kept. Only the standard library and the
// store, so the same tests run on every platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "dat_format.h"
#include "edit.h"
#include "editor.h"
#include "edittext.h"
#include "writer.h"

namespace {

namespace fs = std::filesystem;
using namespace exchange;
using namespace exchange::edit;
using oracle::entry;

peop record_of(const std::string& bytes) {
    peop e{};
    std::memcpy(&e, bytes.data(), std::min(bytes.size(), sizeof(peop)));
    return e;
}
peop rec(std::string_view name, std::string_view tele, std::string_view adre) {
    return record_of(oracle::record(name, tele, adre));
}
std::string line_of(const peop& e) {
    std::string l;
    render(e, l);
    return l;
}

// ---- The text ----

TEST(EditText, AnEntryIsOneLineInColumnsWithItsSpecialCharactersEscaped) {
    struct Case {
        peop e;
        const char* line;
    } cases[] = {
        {rec("Ann", "555", "1 Main St"), "Ann            | 555         | 1 Main St"},
        {rec("Ann", "", ""), "Ann            |             |"},
        {rec("", "1", "x"), "               | 1           | x"},
        {rec("Ren\x82" "e M\x81ller", "+33 1", "\x9C" "5"), "Ren\xC3\xA9" "e M\xC3\xBCller   | +33 1       | \xC2\xA3" "5"},
        {rec("a|b\\c", "1|2", "x|y"), "a\\|b\\\\c        | 1\\|2        | x\\|y"},
        {rec("#1 Pizza", "#2", " lead and trail  "), "\\#1 Pizza      | #2          | \\ lead and trail\\ \\ "},
        {rec("  ", " ", " "), "\\ \\            | \\           | \\ "},
        {rec("x\x01y", "\x7f", "\t"), "x\\x01y         | \\x7F        | \\x09"},
        {rec("\xC9\xCD\xBB box", "0", ""), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 box        | 0           |"},
        // A name of 15 characters without its terminator (written by another program) shows whole.
        {record_of(std::string(15, 'N') + std::string(52, '\0')), "NNNNNNNNNNNNNNN |             |"},
    };
    for (const Case& c : cases) EXPECT_EQ(line_of(c.e), c.line);
}

// Every entry's line reads back as its fields, in the canonical form it was written in,
// and the import's rules make the same record of them (zeros behind the text).
TEST(EditText, EveryLineReadsBackAsItsEntry) {
    std::mt19937 rng(20260101);
    const std::string alphabet = std::string("ab Z09|\\#-,;\"'\x01\x09\x1f\x7f\x80\x82\x9c\xb3\xc4\xe1\xfe\xff ");
    for (int t = 0; t < 20000; ++t) {
        peop e{};
        auto fill = [&](char* f, std::size_t n) {
            const std::size_t len = std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
            for (std::size_t i = 0; i < len; ++i) f[i] = alphabet[rng() % alphabet.size()];
        };
        fill(e.name, sizeof e.name);
        fill(e.tele, sizeof e.tele);
        fill(e.adre, sizeof e.adre);
        std::string line;
        const std::uint64_t key = render(e, line);
        ASSERT_FALSE(is_comment(line)) << line;
        Fields f;
        std::string why;
        ASSERT_TRUE(parse(line, f, why)) << line << ": " << why;
        std::string again;
        canonical(f, again);
        ASSERT_EQ(again, line);
        ASSERT_EQ(key_of(again), key);
        bool control = false;
        for (const char* p : {e.name, e.tele, e.adre})
            for (const char* q = p; *q; ++q) control = control || static_cast<unsigned char>(*q) < 32 || *q == 127;
        if (control || f.name.empty()) continue;  // not an entry the import makes
        Contact c;
        c.has_name = true;
        c.name = {f.name, 1};
        c.add_phone(f.phone, 1, Kind::other, not_preferred);
        c.address = {f.address, 1};
        peop back{};
        std::vector<Problem> problems, notes;
        ASSERT_TRUE(to_entry(c, false, back, problems, notes)) << line << ": " << problems.front().what;
        ASSERT_EQ(std::memcmp(&back, &e, sizeof e), 0) << line;
    }
}

TEST(EditText, ALineIsTakenHoweverItsColumnsArePadded) {
    const std::string line = line_of(rec("Ann Smith", "555", "1 Main St"));
    for (const char* edited : {"Ann Smith|555|1 Main St", "  Ann Smith | 555 | 1 Main St   ", "Ann Smith\t|\t555\t|1 Main St",
                               "Ann Smith            |555          |    1 Main St"}) {
        Fields f;
        std::string why, canon;
        ASSERT_TRUE(parse(edited, f, why)) << edited;
        canonical(f, canon);
        EXPECT_EQ(canon, line) << edited;
        EXPECT_EQ(f.name, "Ann Smith");
    }
    for (std::string_view comment : {"", "   ", "\t", "# note", "   # indented", "#! a mark"}) EXPECT_TRUE(is_comment(comment));
    EXPECT_FALSE(is_comment("\\# not a comment | 1 | x"));
}

TEST(EditText, LinesThatAreNotThreeFieldsSayWhy) {
    struct Case {
        const char* line;
        const char* says;
    } cases[] = {
        {"Only a name", "not a name, a phone and an address separated by two |"},
        {"Ann | 555", "not a name, a phone and an address separated by two |"},
        {"Ann | 555 | a | b", "not a name, a phone and an address separated by two |"},
        {"Ann | 555 | x\\", "a backslash ends the line"},
        {"Ann | 5\\q5 | x", "a backslash takes only"},
        {"Ann | 555 | \\x41", "\\x stands for a control character"},
        {"Ann | 555 | \\x0", "\\x stands for a control character"},
        {"Ann | 555 | \\x00", "\\x stands for a control character"},
    };
    for (const Case& c : cases) {
        Fields f;
        std::string why;
        EXPECT_FALSE(parse(c.line, f, why)) << c.line;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.line << ": " << why;
    }
    // Escapes that are taken.
    Fields f;
    std::string why;
    ASSERT_TRUE(parse("\\#1\\ | a\\|b\\\\ | \\x01\\ ", f, why)) << why;
    EXPECT_EQ(f.name, "#1 ");
    EXPECT_EQ(f.phone, "a|b\\");
    EXPECT_EQ(f.address, "\x01 ");
}

// The header is read in the editor, in a terminal of 80 columns: no line of it wraps.
TEST(EditText, TheHeadersLinesFitEightyColumns) {
    const std::string text = header("karvex.dat");
    std::size_t columns = 0;
    for (unsigned char c : text) {
        if (c == '\n') {
            EXPECT_LE(columns, 79u) << text;
            columns = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++columns;  // a character's first byte in UTF-8
        }
    }
}

// ---- The editor ----

void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

TEST(Editor, IsVisualElseEditorElseTheSystemsOwn) {
    struct Case {
        const char *visual, *editor, *runs;
    } cases[] = {
        {"vim -u NONE", "nano", "vim -u NONE"},
        {"", "nano", "nano"},
        {"", "", default_editor},
    };
    for (const Case& c : cases) {
        set_env("VISUAL", c.visual);
        set_env("EDITOR", c.editor);
        EXPECT_EQ(editor_command(), c.runs);
    }
#ifdef _WIN32
    EXPECT_STREQ(default_editor, "notepad");
#else
    EXPECT_STREQ(default_editor, "vi");
#endif
}

// ---- The snapshot ----

class EditFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("karvex-edit-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directory(dir_);
        path_ = (dir_ / "karvex.dat").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void put(const std::string& bytes, const std::string& path = "") const {
        std::ofstream out(path.empty() ? path_ : path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string got(const std::string& path = "") const {
        std::ifstream in(path.empty() ? path_ : path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Loads the snapshot; the entries' lines into lines.
    void load(Snapshot& s, std::vector<std::string>* lines = nullptr) {
        std::string why;
        ASSERT_TRUE(s.load(
            path_,
            [&](const peop& e) {
                std::string l;
                const std::uint64_t k = render(e, l);
                if (lines) lines->push_back(l);
                return k;
            },
            why))
            << why;
    }
    // The snapshot's bytes of entry i.
    std::string bytes_of(const Snapshot& s, const std::string& file, std::uint64_t i) const {
        return file.substr(s.begin_of(i), s.begin_of(i + 1) - s.begin_of(i));
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(EditFiles, TheSnapshotKnowsWhereEveryEntryAndEveryOtherByteLies) {
    const std::string a = entry("Ann", "1", "A"), b = entry("Bob", "2", "B");
    std::string with_cr = entry("Cid", "3", "C");
    with_cr.insert(5, "\r");
    struct Case {
        std::string file;
        std::vector<std::string> entries;  // the bytes of each entry
        std::uint64_t rest, tail;          // bytes behind the entries: not an entry; a Ctrl-Z on
        bool behind_mark;
    } cases[] = {
        {"", {}, 0, 0, false},
        {a + b, {a, b}, 0, 0, false},
        {a + with_cr + b, {a, with_cr, b}, 0, 0, false},
        {"\r" + a + b, {"\r" + a, b}, 0, 0, false},
        {a + b + "Torn", {a, b}, 4, 0, false},
        {a + a.substr(0, 67), {a}, 67, 0, false},
        {a + "\r\r", {a}, 2, 0, false},
        {a + "\x1A", {a}, 0, 1, false},
        {a + "\x1A\x1A\x1A", {a}, 0, 3, false},
        {a + "\x1A" + b, {a}, 0, 70, true},
        {a + "To\x1A" + b, {a}, 2, 70, true},
        // A record that lost its line end: the pieces run on, 68 characters each.
        {a.substr(0, 68) + b + b, {a.substr(0, 68) + b.substr(0, 1), b.substr(1) + b.substr(0, 1)}, 68, 0, false},
    };
    for (const Case& c : cases) {
        put(c.file);
        Snapshot s;
        load(s);
        SCOPED_TRACE(testing::PrintToString(c.file));
        ASSERT_EQ(s.entries(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(bytes_of(s, c.file, i), c.entries[i]) << i;
        EXPECT_EQ(s.data_end() - s.entries_end(), c.rest);
        EXPECT_EQ(s.size() - s.data_end(), c.tail);
        EXPECT_EQ(s.size(), c.file.size());
        EXPECT_EQ(s.data_behind_mark(), c.behind_mark);
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            peop e;
            ASSERT_TRUE(s.record(i, e));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e), sizeof e), oracle::characters(c.entries[i]).substr(0, 67));
        }
    }
    // A missing file is an empty directory.
    fs::remove(path_);
    Snapshot none;
    load(none);
    EXPECT_FALSE(none.exists());
    EXPECT_EQ(none.entries(), 0u);
}

// ---- Matching ----

// The entries a text of lines keeps, by the matcher: each line is an entry's line ("=N"
// keeps entry N) or a new one.
struct Matched {
    std::vector<long> kept;  // per line: the entry kept, -1 for a new line
    Matcher::Counts counts;
};
Matched match(const Snapshot& s, const std::vector<std::string>& text) {
    Matched m;
    Matcher matcher(s);
    for (const std::string& line : text) {
        const std::uint64_t key = key_of(line);
        std::optional<std::uint64_t> i = matcher.near(key);
        if (!i) i = matcher.far(key);
        if (!i) {
            Fields f;
            std::string why;
            matcher.fresh(parse(line, f, why) ? f.name : std::string());  // ASCII: as stored
        }
        m.kept.push_back(i ? static_cast<long>(*i) : -1);
    }
    m.counts = matcher.counts();
    return m;
}

TEST_F(EditFiles, EachLineKeepsTheEntryItWasAndTheCountsSayWhatChanged) {
    std::string file;
    for (int i = 0; i < 40; ++i) file += entry("N" + std::to_string(i), std::to_string(i), "x");
    // Two entries that look the same (one has a tail behind its name's NUL).
    std::string tailed = entry("Dup", "1", "x");
    tailed[4] = 'Q';
    file += entry("Dup", "1", "x") + tailed;
    put(file);
    Snapshot s;
    std::vector<std::string> lines;
    load(s, &lines);
    ASSERT_EQ(s.entries(), 42u);
    auto l = [&](int i) { return lines[static_cast<std::size_t>(i)]; };
    auto all_but = [&](std::vector<int> order) {
        std::vector<std::string> t;
        for (int i : order) t.push_back(i < 0 ? "New " + std::to_string(-i) + " | 1 | y" : l(i));
        return t;
    };
    std::vector<int> same;
    for (int i = 0; i < 42; ++i) same.push_back(i);
    struct Case {
        const char* what;
        std::vector<int> text;
        std::uint64_t kept, changed, added, removed;
        bool reordered;
    };
    std::vector<Case> cases;
    cases.push_back({"unchanged", same, 42, 0, 0, 0, false});
    {
        std::vector<int> t = same;
        t.erase(t.begin() + 5, t.begin() + 25);  // twenty removed: past the look-ahead
        cases.push_back({"removed", t, 22, 0, 0, 20, false});
    }
    {
        std::vector<int> t = same;
        t[3] = -1;
        t[4] = -2;
        cases.push_back({"changed", t, 40, 2, 0, 0, false});
    }
    {
        std::vector<int> t = same;
        t.insert(t.begin() + 10, -1);
        t.push_back(-2);
        cases.push_back({"added", t, 42, 0, 2, 0, false});
    }
    {
        std::vector<int> t = same;
        std::swap(t[2], t[30]);
        cases.push_back({"moved", t, 42, 0, 0, 0, true});
    }
    {
        std::vector<int> t(same.rbegin(), same.rend());
        cases.push_back({"reversed", t, 42, 0, 0, 0, true});
    }
    {
        std::vector<int> t = same;
        t.push_back(40);  // a line copied: the copy is a new entry
        cases.push_back({"copied", t, 42, 0, 1, 0, false});
    }
    for (const Case& c : cases) {
        const Matched m = match(s, all_but(c.text));
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m.counts.kept, c.kept);
        EXPECT_EQ(m.counts.changed, c.changed);
        EXPECT_EQ(m.counts.added, c.added);
        EXPECT_EQ(m.counts.removed, c.removed);
        EXPECT_EQ(m.counts.reordered, c.reordered);
        for (std::size_t k = 0; k < c.text.size(); ++k) {
            if (c.text[k] < 0) {
                EXPECT_EQ(m.kept[k], -1) << k;
            } else if (k + 1 < c.text.size() || std::string(c.what) != "copied") {
                EXPECT_EQ(l(static_cast<int>(m.kept[k])), l(c.text[k])) << k;
            }
        }
    }
    // A line changed behind a moved one is told as a change of the entry of its name.
    {
        std::vector<std::string> t = all_but(same);
        std::rotate(t.begin(), t.begin() + 30, t.begin() + 31);  // entry 30 to the top
        t[1] = "N0 | 999 | x";                                   // entry 0 changed, behind it
        const Matched m = match(s, t);
        EXPECT_EQ(m.kept[1], -1);
        EXPECT_TRUE(m.counts.reordered);
        EXPECT_EQ(m.counts.kept, 41u);
        EXPECT_EQ(m.counts.changed, 1u) << "by place alone, it would be one added and one removed";
        EXPECT_EQ(m.counts.added + m.counts.removed, 0u);
    }
    // Lines of one look keep the entries in file order when they stay in order: each entry
    // keeps its own tail.
    const Matched m = match(s, all_but(same));
    EXPECT_EQ(m.kept[40], 40);
    EXPECT_EQ(m.kept[41], 41);
    std::vector<int> swapped = same;
    std::swap(swapped[40], swapped[41]);
    EXPECT_FALSE(match(s, all_but(swapped)).counts.any()) << "two lines of one look are one line";
}

// ---- The write-back ----

// A body that keeps entries and adds new ones in the order given (-1: a new entry).
Body keep_in_order(std::vector<long> order, peop added = rec("New", "9", "n")) {
    return [order, added](Entries& out) {
        for (long i : order)
            if (!(i < 0 ? out.add(added) : out.keep(static_cast<std::uint64_t>(i)))) return false;
        return true;
    };
}

TEST_F(EditFiles, TheWriteBackKeepsTheBytesBehindTheEntriesAndWhatOthersAdded) {
    const std::string a = entry("Ann", "1", "A"), b = entry("Bob", "2", "B"), n = entry("New", "9", "n");
    std::string old_b = b;
    old_b[40] = 'T';  // a tail behind the address's NUL
    struct Case {
        std::string file;
        std::vector<long> order;
        std::string want;
    } cases[] = {
        {a + old_b, {1, 0, -1}, old_b + a + n},
        {a + old_b + "Torn", {1}, old_b + "Torn"},
        {a + old_b + "\x1A" + "hidden", {-1, 0}, n + a + "\x1A" + "hidden"},
        {"\r" + a + b + "\r\r\x1A", {1, 0}, b + "\r" + a + "\r\r\x1A"},
        {a, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        put(c.file);
        Snapshot s;
        load(s);
        const WriteBack wb = write_back(s, path_, keep_in_order(c.order));
        ASSERT_EQ(wb.result, WriteBack::Result::written) << wb.why;
        EXPECT_EQ(got(), c.want);
        EXPECT_EQ(got(path_ + "~"), c.file) << "the previous file is kept";
        EXPECT_EQ(wb.backup, path_ + "~");
        EXPECT_EQ(wb.meanwhile, 0u);
    }
}

TEST_F(EditFiles, EntriesAddedMeanwhileAreKeptBehindAndARewriteBySomeoneElseIsNotWrittenOver) {
    const std::string a = entry("Ann", "1", "A"), b = entry("Bob", "2", "B"), c = entry("Cid", "3", "C");
    auto add = [&](const std::string& e, bool whole_file) {
        OsFile f;
        ASSERT_TRUE(f.open_append(path_.c_str()));
        const EntrySource source = [&](const Put& put) { return put(e.data(), e.size()); };
        ASSERT_EQ(add_entries(f, source, whole_file), Added::added);
    };
    struct Case {
        const char* what;
        std::string before;
        bool whole_file;  // the other writer wrote the file anew (an import), else appended (Add)
        std::string want;
        std::uint64_t meanwhile;
    } cases[] = {
        {"Add appended", a + b, false, b + a + c, 1},
        {"an import wrote it anew", a + b, true, b + a + c, 1},
        {"Add before a Ctrl-Z end", a + b + "\x1A", false, b + a + c + "\x1A", 1},
        {"Add completed a torn piece", a + b + "To", false, b + a + "To" + std::string(65, '\0') + "\r\n" + c, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        put(k.before);
        Snapshot s;
        load(s);
        add(c, k.whole_file);
        const WriteBack wb = write_back(s, path_, keep_in_order({1, 0}));
        ASSERT_EQ(wb.result, WriteBack::Result::written) << wb.why;
        EXPECT_EQ(got(), k.want);
        EXPECT_EQ(wb.meanwhile, k.meanwhile);
    }
    // Another program wrote the directory anew with other bytes, removed it or cut it: the
    // edit is not written over it. (On Windows a file that is open is removed only once
    // the last opener closes it, the snapshot here.)
    for (int way = 0; way < 3; ++way) {
#ifdef _WIN32
        if (way == 1) continue;
#endif
        put(a + b);
        Snapshot s;
        load(s);
        const std::string other = way == 0 ? b + a : way == 1 ? "" : a;
        const std::string tmp = path_ + ".other";
        if (way == 1) {
            ASSERT_TRUE(os_remove(path_.c_str()));
        } else if (way == 0) {
            put(other, tmp);
            ASSERT_TRUE(os_replace(tmp.c_str(), path_.c_str()));  // as the rewrite does, the file being open
        } else {
            fs::resize_file(path_, a.size());
        }
        const WriteBack wb = write_back(s, path_, keep_in_order({0, -1}));
        EXPECT_EQ(wb.result, WriteBack::Result::changed) << way;
        EXPECT_EQ(got(), other) << way;
        EXPECT_EQ(fs::exists(path_), way != 1) << "no file is made where there was none";
    }
}

TEST_F(EditFiles, RepeatsAreEntriesWhoseThreeFieldsAnEarlierOneHas) {
    std::string tailed = entry("Ann", "1", "A");
    tailed[5] = 'Z';
    const std::string file = entry("Ann", "1", "A") + entry("Bob", "1", "A") + tailed + entry("Ann", "1", "A ") +
                             entry("Bob", "1", "A") + entry("ann", "1", "A");
    put(file);
    Snapshot s;
    load(s);
    std::vector<bool> repeats;
    std::string why;
    EXPECT_EQ(find_repeats(s, repeats, why), 2u);
    EXPECT_EQ(repeats, (std::vector<bool>{false, false, true, false, true, false}));
    // Keys that are all the same: the fields alone decide.
    Snapshot same_keys;
    ASSERT_TRUE(same_keys.load(path_, [](const peop&) { return std::uint64_t{42}; }, why)) << why;
    EXPECT_EQ(find_repeats(same_keys, repeats, why), 2u);
    EXPECT_EQ(repeats, (std::vector<bool>{false, false, true, false, true, false}));
}

} // namespace
