// Tests of the directory file: the bytes each Add leaves on disk, the reading rules of its
// text stream (every CR dropped, Ctrl-Z as the end, entries as fixed pieces of 68
// characters) as Find and View both see them, and which files the stream agrees to open.
#include <cerrno>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace {

using oracle::entry;
using oracle::record;
using support::shown;
using support::StoreTest;

std::string nul(std::size_t n) { return std::string(n, '\0'); }

// ---- What Add writes ----

class DiskBytes : public StoreTest {};

TEST_F(DiskBytes, FirstEntryCreatesTheFileAs69Bytes) {
    ASSERT_FALSE(file_exists());
    add("Ann", "555", "Main St");
    const std::string want = "Ann" + nul(12) + "555" + nul(9) + "Main St" + nul(33) + "\r\n";
    ASSERT_EQ(want.size(), 69u);
    EXPECT_EQ(read_file(), want);
}

TEST_F(DiskBytes, EntriesFollowEachOtherInTheOrderAdded) {
    add("Ann", "1", "A");
    add("Ann", "2", "B");
    add("", "", "");
    EXPECT_EQ(read_file(), entry("Ann", "1", "A") + entry("Ann", "2", "B") + entry("", "", ""));
}

// Where the longer text in the buffer came from before "Bob" is typed.
enum class Earlier { typed, found };

class ZeroFill : public StoreTest, public ::testing::WithParamInterface<Earlier> {};

TEST_P(ZeroFill, FieldsHoldNothingOfLongerEarlierText) {
    const std::string first = entry("Alexander", "0123456789", "Long Street 12345");
    if (GetParam() == Earlier::typed) {
        add("Alexander", "0123456789", "Long Street 12345");
    } else {
        write_file(first);
        ASSERT_EQ(find("Alexander"), "0123456789");
    }
    add("Bob", "9", "X");

    const std::string file = read_file();
    ASSERT_EQ(file.size(), 2 * 69u);
    EXPECT_EQ(file.substr(0, 69), first);
    EXPECT_EQ(file.substr(69, 15), "Bob" + nul(12));
    EXPECT_EQ(file.substr(69), entry("Bob", "9", "X"));
}

INSTANTIATE_TEST_SUITE_P(AfterAddOrFind, ZeroFill, ::testing::Values(Earlier::typed, Earlier::found),
                         [](const auto& test) { return test.param == Earlier::typed ? "Typed" : "Found"; });

// A line feed in the data is stored as CR LF; every other byte as it is.
struct Written {
    const char* label;
    friend void PrintTo(const Written& c, std::ostream* os) { *os << c.label; }
    std::string data, disk;
};

class WriteTranslation : public StoreTest, public ::testing::WithParamInterface<Written> {};

TEST_P(WriteTranslation, OnlyLineFeedsGainACarriageReturn) {
    const Written& w = GetParam();
    std::string disk;
    TextFile::encode(w.data.data(), w.data.size(), disk);
    EXPECT_EQ(disk, w.disk);
    // An entry goes to the disk so.
    if (w.data.size() == entry_chars) {
        TextFile f;
        ASSERT_TRUE(f.open_append("t.dat"));
        ASSERT_TRUE(f.write_entry(w.data.data(), w.data.size()));
        f.close();
        EXPECT_EQ(read_file("t.dat"), w.disk);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, WriteTranslation,
    ::testing::Values(Written{"LineFeedInsideARecord", record("A\nB", "1", "x") + "\n",
                              "A\r\nB" + nul(12) + "1" + nul(11) + "x" + nul(39) + "\r\n"},
                      Written{"TwoLineFeeds", "\n\n", "\r\n\r\n"},
                      Written{"CarriageReturnKept", "a\r\nb\r", "a\r\r\nb\r"},
                      Written{"NulAndCtrlZKept", std::string("\0\x1a\xff z", 5), std::string("\0\x1a\xff z", 5)}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(DiskBytes, EntriesGoToTheEndOfAnExistingFile) {
    const std::string old = entry("Old", "1", "x") + entry("Older", "2", "y");
    write_file(old);
    TextFile f;
    ASSERT_TRUE(f.open_append(dat_file));
    const std::string e = record("New", "3", "z") + "\n";
    ASSERT_TRUE(f.write_entry(e.data(), e.size()));
    f.close();
    EXPECT_EQ(read_file(), old + entry("New", "3", "z"));
}

// ---- How Find and View read the file ----

class ReadingRules : public StoreTest {};

TEST_F(ReadingRules, CtrlZHidesEverythingBehindIt) {
    std::string bob = record("Bob", "222", "Side St");
    bob[1] = '\x1a';  // "B", then the end of the data
    // An entry behind the Ctrl-Z, as another program may have put it there (Add refuses to).
    write_file(entry("Ann", "111", "Main St") + bob + "\r\n" + entry("Cy", "333", "Far Rd"));

    EXPECT_EQ(find("Ann"), "111");
    EXPECT_EQ(find("B"), std::nullopt);
    EXPECT_EQ(find("Bob"), std::nullopt);
    EXPECT_EQ(find("Cy"), std::nullopt);
    EXPECT_EQ(view(), (std::vector<std::string>{shown(record("Ann", "111", "Main St")), "B"}));
}

TEST_F(ReadingRules, CtrlZFirstHidesTheWholeFile) {
    write_file("\x1a" + entry("Ann", "111", "Main St"));
    EXPECT_EQ(find("Ann"), std::nullopt);
    EXPECT_EQ(view(), std::vector<std::string>{});
}

TEST_F(ReadingRules, TornLastEntryIsNoEntry) {
    const std::string cat = entry("Cat", "333", "Cliff Rd").substr(0, 40);
    write_file(entry("Ann", "111", "Main St") + entry("Bob", "222", "Side St") + cat);

    EXPECT_EQ(find("Ann"), "111");
    EXPECT_EQ(find("Bob"), "222");
    EXPECT_EQ(find("Cat"), std::nullopt);
    // The torn rest still went into the start of the buffer; the rest is Bob's.
    const std::string buf(reinterpret_cast<const char*>(&lud), sizeof lud);
    EXPECT_EQ(buf.substr(0, 40), cat);
    EXPECT_EQ(buf.substr(40), record("Bob", "222", "Side St").substr(40));

    EXPECT_EQ(view(), (std::vector<std::string>{shown(record("Ann", "111", "Main St")),
                                                shown(record("Bob", "222", "Side St")), shown(cat)}));
}

// A stray CR inside a field, an entry ended by a lone LF and an extra lone LF: CRs vanish,
// and every LF is a character that counts in the 68 of an entry and ends a row in View.
TEST_F(ReadingRules, IrregularFramingReadsByTheSameRules) {
    std::string ann = record("Ann", "111", "Main St");
    ann.insert(2, "\r");
    write_file(ann + "\r\n" + record("Bob", "222", "B St") + "\n" + "\n" + entry("Cy", "333", "C St") +
               entry("Dan", "444", "D St"));

    EXPECT_EQ(find("Ann"), "111");
    EXPECT_EQ(find("Bob"), "222");
    EXPECT_EQ(find("Cy"), std::nullopt);   // its piece starts with the extra LF
    EXPECT_EQ(find("Dan"), std::nullopt);  // and so does Dan's
    EXPECT_EQ(view(), (std::vector<std::string>{shown(record("Ann", "111", "Main St")),
                                                shown(record("Bob", "222", "B St")), "",
                                                shown(record("Cy", "333", "C St")),
                                                shown(record("Dan", "444", "D St"))}));
}

// ---- The stream itself ----

class Stream : public StoreTest {};

TEST_F(Stream, GetcDropsCarriageReturnsAndStopsAtCtrlZUntilRewind) {
    write_file(std::string("a\0\xff\r\nb\r\x1a" "c\n", 10));
    TextFile f;
    ASSERT_TRUE(f.open_read(dat_file));
    for (int want : {int{'a'}, 0, 255, int{'\n'}, int{'b'}, -1, -1}) EXPECT_EQ(f.getc(), want);
    std::uint8_t buf[16];
    EXPECT_EQ(f.read(buf, sizeof buf), 0u);

    f.rewind();
    ASSERT_EQ(f.read(buf, 3), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), std::string("a\0\xff", 3));
    ASSERT_EQ(f.read(buf, sizeof buf), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "\nb");
    EXPECT_EQ(f.getc(), -1);

    f.rewind();
    EXPECT_EQ(f.getc(), 'a');
}

TEST_F(Stream, EmptyFileEndsAtOnce) {
    write_file("");
    TextFile f;
    ASSERT_TRUE(f.open_read(dat_file));
    std::uint8_t buf[68];
    EXPECT_EQ(f.read(buf, sizeof buf), 0u);
    EXPECT_EQ(f.getc(), -1);
}

// Files larger than the stream's block, with CR and Ctrl-Z placed at the block's edges:
// read in entry-sized pieces and by single characters, both give what the rules give.
struct Layout {
    const char* label;
    friend void PrintTo(const Layout& c, std::ostream* os) { *os << c.label; }
    std::size_t size;
    std::vector<std::pair<std::size_t, char>> placed;  // byte at offset
};

class BlockEdges : public StoreTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(BlockEdges, PiecesAndCharactersFollowTheRules) {
    const Layout& l = GetParam();
    std::mt19937 rng(7);
    const char alphabet[] = "abcxyz \r\n\0\xff";
    std::string disk(l.size, ' ');
    for (char& c : disk) c = alphabet[rng() % (sizeof alphabet - 1)];
    for (auto [at, b] : l.placed) disk[at] = b;
    write_file(disk);

    const std::string want = oracle::characters(disk);
    const std::size_t z = disk.find('\x1a');
    const std::int64_t mark = z == std::string::npos ? -1 : static_cast<std::int64_t>(z);

    TextFile f;
    ASSERT_TRUE(f.open_read(dat_file));
    std::string pieces;
    std::uint8_t buf[68];
    for (std::size_t n; (n = f.read(buf, sizeof buf)) > 0;) pieces.append(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(pieces, want);
    EXPECT_EQ(f.end_mark_at(), mark) << "where read() met the Ctrl-Z";

    f.rewind();
    EXPECT_EQ(f.end_mark_at(), -1);
    std::string chars;
    for (int c; (c = f.getc()) != -1;) chars += static_cast<char>(c);
    EXPECT_EQ(chars, want);
    EXPECT_EQ(f.end_mark_at(), mark) << "where getc() met the Ctrl-Z";
}

constexpr std::size_t blk = TextFile::block;

INSTANTIATE_TEST_SUITE_P(
    Layouts, BlockEdges,
    ::testing::Values(Layout{"ThreeBlocks", 3 * blk + 17, {}},
                      Layout{"CarriageReturnEndsABlock", 2 * blk, {{blk - 1, '\r'}, {blk, '\n'}}},
                      Layout{"CarriageReturnsAcrossTheEdge", 2 * blk, {{blk - 2, '\r'}, {blk - 1, '\r'}, {blk, '\r'}}},
                      Layout{"CtrlZEndsTheFirstBlock", 2 * blk, {{blk - 1, '\x1a'}}},
                      Layout{"CtrlZStartsTheSecondBlock", 2 * blk, {{blk, '\x1a'}}},
                      Layout{"CtrlZLate", 3 * blk, {{2 * blk + 1000, '\x1a'}, {2 * blk + 2000, '\x1a'}}}),
    [](const auto& test) { return std::string(test.param.label); });

// ---- Which files open ----

struct NotAFile {
    const char* label;
    friend void PrintTo(const NotAFile& c, std::ostream* os) { *os << c.label; }
    const char* path;
    void (*make)(const char* path);  // nullptr: the path is there already
};

class Refused : public StoreTest, public ::testing::WithParamInterface<NotAFile> {};

// Neither direction takes anything but a regular file, and none of them waits.
TEST_P(Refused, NeitherForReadingNorForAdding) {
    const NotAFile& n = GetParam();
    if (n.make) n.make(n.path);
    std::error_code ec;
    const auto before = std::filesystem::status(n.path, ec).type();

    TextFile f;
    EXPECT_FALSE(f.open_read(n.path));
    EXPECT_FALSE(f.is_open());
    EXPECT_FALSE(f.open_append(n.path));
    EXPECT_FALSE(f.is_open());

    EXPECT_EQ(std::filesystem::status(n.path, ec).type(), before);
}

#ifdef _WIN32
// Windows' own devices by their reserved names, in any directory.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Refused,
    ::testing::Values(NotAFile{"Directory", "d", [](const char* p) { ASSERT_TRUE(std::filesystem::create_directory(p)); }},
                      NotAFile{"Nul", "NUL", nullptr},
                      NotAFile{"Con", "CON", nullptr}),
    [](const auto& test) { return std::string(test.param.label); });
#else
INSTANTIATE_TEST_SUITE_P(
    Kinds, Refused,
    ::testing::Values(NotAFile{"Directory", "d", [](const char* p) { ASSERT_EQ(::mkdir(p, 0755), 0); }},
                      NotAFile{"Fifo", "f", [](const char* p) { ASSERT_EQ(::mkfifo(p, 0666), 0); }},
                      NotAFile{"DevNull", "/dev/null", nullptr},
                      NotAFile{"DevZero", "/dev/zero", nullptr}),
    [](const auto& test) { return std::string(test.param.label); });
#endif

TEST_F(Stream, MissingFileDoesNotOpenForReading) {
    TextFile f;
    EXPECT_FALSE(f.open_read(dat_file));
    EXPECT_FALSE(file_exists());
}

#ifndef _WIN32
class CreatedMode : public StoreTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(CreatedMode, IsReadWriteForAllLessTheUmask) {
    const mode_t old = ::umask(GetParam());
    TextFile f;
    const bool opened = f.open_append(dat_file);
    ::umask(old);
    ASSERT_TRUE(opened);
    struct stat st;
    ASSERT_EQ(::stat(dat_file, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~GetParam());
    EXPECT_EQ(st.st_size, 0);
    // Closed with nothing added, it goes again.
    f.close();
    EXPECT_FALSE(file_exists());
}

INSTANTIATE_TEST_SUITE_P(Umasks, CreatedMode, ::testing::Values(0, 002, 022, 077, 0277));
#endif

} // namespace
