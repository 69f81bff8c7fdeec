// Hostile directory files read by the real program on a pseudo-terminal: escape sequences
// and C1 bytes in every field, NULs, a Ctrl-Z in the middle, a CR inside a field, a torn
// last entry, 67 and 68 bytes without a line end, and a 1 GB file. Find and View show or
// skip them by the reading rules, never crash, and no file byte reaches the terminal as a
// control: the bytes written to the pseudo-terminal hold only the renderer's own sequences.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cp437.h"
#include "karvex_pty.h"

namespace {

using namespace std::string_literals;

// The text rows that console writes of bytes show from column 1 of blank rows: each cell
// the glyph of its byte, 7 only rings, 8 steps back, 13 goes to column 1, 10 to the next
// row's column 1 (View writes a CR before each line feed); trailing blanks left out.
std::vector<std::string> shown_rows(const std::string& bytes) {
    std::vector<std::array<unsigned char, 80>> cells(1);
    cells.back().fill(' ');
    std::size_t x = 0;
    auto next_row = [&] {
        cells.emplace_back();
        cells.back().fill(' ');
        x = 0;
    };
    for (unsigned char b : bytes) {
        if (b == 7) continue;
        if (b == 8) {
            if (x > 0) --x;
        } else if (b == 13) {
            x = 0;
        } else if (b == 10) {
            next_row();
        } else {
            cells.back()[x] = b;
            if (++x == 80) next_row();
        }
    }
    std::vector<std::string> rows;
    for (const auto& r : cells) {
        std::string s;
        for (unsigned char b : r) s += con::cp437_glyph(b);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        rows.push_back(s);
    }
    return rows;
}

std::string field_text(const std::string& piece, std::size_t off, std::size_t n) {
    std::string f = piece.substr(off, n);
    return f.substr(0, f.find('\0'));
}

// What Find shows for name by the reading rules: the first whole piece of 68 characters
// whose name field equals it; the lines "Name  : ...", "Phone : ...", "Adres : ...".
std::optional<std::array<std::string, 3>> find_lines(const std::string& file, const std::string& name) {
    std::string chars = oracle::characters(file);
    for (std::size_t off = 0; off + 68 <= chars.size(); off += 68) {
        std::string piece = chars.substr(off, 68);
        if (std::memcmp(piece.data(), name.c_str(), name.size() + 1) != 0) continue;
        return std::array<std::string, 3>{shown_rows("Name  : " + field_text(piece, 0, 15))[0],
                                          shown_rows("Phone : " + field_text(piece, 15, 12))[0],
                                          shown_rows("Adres : " + field_text(piece, 27, 40))[0]};
    }
    return std::nullopt;
}

// Bytes that act on a terminal when passed through: CSI and OSC and DCS in 7-bit and
// 8-bit form, cursor reports (answered into the input), charset shifts, the alternate
// screen, and the other C0 controls.
const std::string esc_a = "\x1b[2J\x1b[H";        // clear, home
const std::string esc_b = "\x1b]0;pwned\a";       // window title
const std::string esc_c = "\x1b[6n\x1b[c\x05";    // cursor report, device attributes, ENQ
const std::string esc_d = "\x1bP1$r\x1b\\\x0e";   // DCS, SO
const std::string esc_e = "\x1b[?1049l\x1b[31m";  // leave the alternate screen, red
const std::string c1_a = "\x9b" "2J\x9d" "0;t\x9c\x90q\x9c";  // CSI, OSC, ST, DCS
const std::string c1_b = "\x84\x85\x8d\x8e\x8f\x96\x97\x98\x9a\x9e\x9f";

std::string all_bytes_but(std::string_view except, unsigned from, unsigned to) {
    std::string s;
    for (unsigned b = from; b <= to; ++b)
        if (except.find(static_cast<char>(b)) == std::string_view::npos) s += static_cast<char>(b);
    return s;
}

struct HostileCase {
    const char* label;
    std::string file;
    std::string find_name;
    bool found;  // what Find must report (checked against the reading rules too)
};

std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.label; }

std::vector<HostileCase> hostile_cases() {
    const std::string plain = oracle::entry("Ann", "555", "Main St");
    // Every byte but LF, CR and Ctrl-Z (they have cases of their own), in fields of
    // entries that Find can reach by a typed name and in name fields that only View shows.
    const std::string every = all_bytes_but("\n\r\x1a", 1, 255);
    std::string every_entries;
    for (std::size_t i = 0; i < every.size(); i += 52)
        every_entries += oracle::entry("B" + std::to_string(i), every.substr(i, 11), every.substr(i + 11, 39)) +
                         oracle::entry(every.substr(i, 14), "", "");
    return {
        {"escapes_in_every_field",
         oracle::entry("Esc1", esc_a + "x", esc_b + esc_c + esc_d + esc_e) + oracle::entry(esc_a + esc_b.substr(0, 6), esc_c, esc_d + esc_e) +
             plain,
         "Esc1", true},
        {"c1_bytes_in_every_field",
         oracle::entry("C1x", c1_a.substr(0, 11), c1_a + c1_b) + oracle::entry(c1_b, c1_a, c1_b + c1_a) + plain, "C1x", true},
        {"every_byte_value", every_entries + plain, "B52", true},
        {"nuls_inside_fields", oracle::entry("Nul\0tail"s, "\0\0x"s, "a\0b\0c"s) + plain, "Nul", true},
        {"ctrl_z_between_entries", plain + oracle::entry("Bob", "1", "B") + "\x1a" + oracle::entry("Cid", "2", "C"), "Cid",
         false},
        {"ctrl_z_inside_a_field", plain + oracle::entry("Bob", "1", "B\x1a" "after") + oracle::entry("Cid", "2", "C"), "Bob",
         false},
        // The first entry reads as 67 characters, so the second one's pieces start one on.
        {"cr_inside_a_field_shifts_the_framing",
         oracle::entry("Ann", "5\r5", "x") + oracle::entry("XName2", "2", "y") + oracle::entry("Bob", "3", "z"), "Name2", true},
        {"torn_last_entry", plain + oracle::entry("Bob", "1", "B") + oracle::entry("Cid", "2", "C").substr(0, 40), "Cid",
         false},
        {"last_entry_whole_before_the_torn_one", plain + oracle::entry("Bob", "1", "B") + oracle::entry("Cid", "2", "C").substr(0, 40),
         "Bob", true},
        {"68_bytes_without_a_line_end", oracle::entry("Dan", "4", "D").substr(0, 67) + "X", "Dan", true},
        {"67_bytes_and_a_cr", oracle::entry("Dan", "4", "D").substr(0, 68), "Dan", false},
        {"empty_file", "", "Ann", false},
    };
}

class HostileFile : public testing::TestWithParam<HostileCase> {};

// Find with the case's name, then View, then Exit; the screens are checked against the
// reading rules and every byte the terminal got is checked.
TEST_P(HostileFile, ShowsOrSkipsByTheRulesAndPassesNoControlByte) {
    const HostileCase& c = GetParam();
    pty::TempDir dir;
    {
        FILE* f = std::fopen((dir / "karvex.dat").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(c.file.data(), 1, c.file.size(), f);
        std::fclose(f);
    }
    pty::Options opt;
    opt.dir = dir.path();
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started()) << k.vt.text();

    auto expect = find_lines(c.file, c.find_name);
    ASSERT_EQ(expect.has_value(), c.found) << "the case contradicts the reading rules";
    k.choose(3);
    ASSERT_TRUE(k.shows("Name for Seeking:"));
    k.p.send(c.find_name + "\r");
    ASSERT_TRUE(k.shows("Press any key to continue...")) << k.vt.text();
    if (c.found) {
        EXPECT_TRUE(k.vt.contains("User Found:")) << k.vt.text();
        for (const auto& line : *expect) EXPECT_TRUE(k.vt.contains(line)) << "no '" << line << "' in\n" << k.vt.text();
    } else {
        EXPECT_TRUE(k.vt.contains("Name not Found in Base!")) << k.vt.text();
    }
    k.p.send("xx");
    ASSERT_TRUE(k.shows("Find   Phone"));

    k.choose(4);
    ASSERT_TRUE(k.shows("Phones in DataBase:"));
    std::vector<std::string> rows = shown_rows(oracle::characters(c.file));
    ASSERT_LE(rows.size(), 23u) << "the case needs no pause";
    // Row 2 on: the listing; the cursor ends behind the last character.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(k.vt.row(static_cast<int>(i) + 2), rows[i]) << "row " << i + 2 << "\n" << k.vt.text();
    for (int y = static_cast<int>(rows.size()) + 2; y <= 25; ++y) EXPECT_EQ(k.vt.row(y), "") << "row " << y;
    k.p.send("xx");
    ASSERT_TRUE(k.shows("Find   Phone"));
    k.choose(1);
    ASSERT_TRUE(k.p.wait_exit(5000));
    EXPECT_TRUE(WIFEXITED(k.p.status()) && WEXITSTATUS(k.p.status()) == 0) << k.p.status();
    EXPECT_EQ(oracle::stray_output(k.p.output()), "");
    EXPECT_TRUE(pty::same_modes(k.p.modes(), k.p.start_modes()));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFile, testing::ValuesIn(hostile_cases()),
                         [](const auto& test) { return std::string(test.param.label); });

// A directory file of 1 GiB: 50 entries, then (sparse) NULs in whole pieces of 68, then
// one last entry. Find goes through all of it in bounded memory, both to the last entry
// and to the end without a match; View shows its first pages, and while it writes the
// NULs it still ends on SIGTERM, giving the terminal back.
class HugeFile : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new pty::TempDir;
        std::string head;
        for (int i = 0; i < 50; ++i) head += oracle::entry("E" + std::to_string(i), "555", "Street " + std::to_string(i));
        const off_t zeros = ((off_t{1} << 30) + 67) / 68 * 68;
        int fd = ::open((*dir_ / "karvex.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(head.size()) + zeros), 0);
        std::string tail = oracle::entry("Tail", "999", "The End");
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size()) + zeros),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static pty::TempDir* dir_;
};
pty::TempDir* HugeFile::dir_ = nullptr;

TEST_F(HugeFile, FindReadsItAllInBoundedMemory) {
    pty::Options opt;
    opt.dir = dir_->path();
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started());
    struct Search {
        const char* name;
        const char* shows;
    } searches[] = {{"Tail", "Adres : The End"}, {"Nobody", "Name not Found in Base!"}};
    for (const auto& s : searches) {
        k.choose(3);
        ASSERT_TRUE(k.shows("Name for Seeking:"));
        k.p.send(std::string(s.name) + "\r");
        ASSERT_TRUE(k.shows("Press any key to continue...", 100000)) << k.vt.text();
        EXPECT_TRUE(k.vt.contains(s.shows)) << k.vt.text();
        k.p.send("xx");
        ASSERT_TRUE(k.shows("Find   Phone"));
    }
    k.choose(1);
    ASSERT_TRUE(k.p.wait_exit(5000));
    long max_rss_kib = k.p.usage().ru_maxrss;
    EXPECT_LT(max_rss_kib, 64 * 1024);
    EXPECT_EQ(oracle::stray_output(k.p.output()), "");
}

TEST_F(HugeFile, ViewShowsTheFirstPagesAndStillEndsOnSigterm) {
    pty::Options opt;
    opt.dir = dir_->path();
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started());
    k.choose(4);
    ASSERT_TRUE(k.shows("Press any key to continue...")) << k.vt.text();
    EXPECT_EQ(k.vt.row(2).rfind("E0 ", 0), 0u) << k.vt.text();
    EXPECT_TRUE(k.vt.contains("E21 ")) << k.vt.text();
    k.p.send("xx");
    ASSERT_TRUE(k.shows("E43 ")) << k.vt.text();
    // On past the last entry into the NULs, which have no line end to pause at: View is
    // busy writing them (about 9 s here).
    k.p.send("xx");
    usleep(300 * 1000);
    ASSERT_FALSE(k.p.exited());
    k.p.signal(SIGTERM);
    ASSERT_TRUE(k.p.wait_exit(5000));
    EXPECT_TRUE(WIFSIGNALED(k.p.status()) && WTERMSIG(k.p.status()) == SIGTERM) << k.p.status();
    EXPECT_LT(k.p.usage().ru_maxrss, 64 * 1024);
    EXPECT_EQ(oracle::stray_output(k.p.output()), "");
    EXPECT_FALSE(k.vt.alt_screen());
    EXPECT_TRUE(k.vt.cursor_visible());
    EXPECT_TRUE(pty::same_modes(k.p.modes(), k.p.start_modes()));
}

} // namespace
