// Tests of the key decoder: terminal bytes to getch codes, reads split anywhere, the Esc
// timeout, and UTF-8 input mapped to code page 437.
#include "keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using con::KeyDecoder;
namespace scan = con::scan;
constexpr int refused = con::key_refused;

std::vector<int> feed(KeyDecoder& d, const std::string& s, long now = 0) {
    std::vector<int> out;
    d.feed(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), now, out);
    return out;
}

std::vector<int> ext(int code) { return {0, code}; }

std::string printable(const std::string& s) {
    std::string r;
    for (unsigned char c : s) {
        if (c >= 0x21 && c < 0x7F) {
            r += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            r += buf;
        }
    }
    return r;
}

struct Case {
    std::string bytes;
    std::vector<int> codes;
};

// Every sequence here is complete: nothing is left pending after it.
const std::vector<Case> complete_cases = {
    // Arrows, CSI and SS3, with and without modifiers.
    {"\x1b[A", ext(scan::up)},
    {"\x1b[B", ext(scan::down)},
    {"\x1b[C", ext(scan::right)},
    {"\x1b[D", ext(scan::left)},
    {"\x1bOA", ext(scan::up)},
    {"\x1bOB", ext(scan::down)},
    {"\x1bOC", ext(scan::right)},
    {"\x1bOD", ext(scan::left)},
    // Shift with an arrow is the plain arrow, as on the PC.
    {"\x1b[1;2D", ext(scan::left)},
    {"\x1b[a", ext(scan::up)},
    // Editing keys.
    {"\x1b[H", ext(scan::home)},
    {"\x1b[F", ext(scan::end)},
    {"\x1bOH", ext(scan::home)},
    {"\x1bOF", ext(scan::end)},
    {"\x1b[1~", ext(scan::home)},
    {"\x1b[7~", ext(scan::home)},
    {"\x1b[4~", ext(scan::end)},
    {"\x1b[8~", ext(scan::end)},
    {"\x1b[2~", ext(scan::ins)},
    {"\x1b[3~", ext(scan::del)},
    {"\x1b[5~", ext(scan::pgup)},
    {"\x1b[6~", ext(scan::pgdn)},
    // Function keys: SS3, CSI numbers, modified, Linux console.
    {"\x1bOP", ext(59)},
    {"\x1bOQ", ext(60)},
    {"\x1bOR", ext(61)},
    {"\x1bOS", ext(62)},
    {"\x1b[11~", ext(59)},
    {"\x1b[12~", ext(60)},
    {"\x1b[13~", ext(61)},
    {"\x1b[14~", ext(62)},
    {"\x1b[15~", ext(63)},
    {"\x1b[17~", ext(64)},
    {"\x1b[18~", ext(65)},
    {"\x1b[19~", ext(66)},
    {"\x1b[20~", ext(67)},
    {"\x1b[21~", ext(scan::f10)},
    {"\x1b[[A", ext(59)},
    {"\x1b[[B", ext(60)},
    {"\x1b[[C", ext(61)},
    {"\x1b[[D", ext(62)},
    {"\x1b[[E", ext(63)},
    // Application keypad.
    {"\x1bOM", {13}},
    {"\x1bOp", {'0'}},
    {"\x1bOy", {'9'}},
    {"\x1bOj\x1bOk\x1bOl\x1bOm\x1bOn\x1bOo\x1bOX", {'*', '+', ',', '-', '.', '/', '='}},
    {"\x1bO2M", {13}},                // Shift with keypad Enter: the plain key
    {"\x1bO5M", {10}},                // Ctrl: a line feed, as on the PC
    {"\x1bO3M", ext(166)},            // Alt
    {"\x1bO5p", {}},                  // Ctrl with a keypad digit: no code
    {"\x1bOk", {'+'}},
    // Plain and control keys.
    {"a", {'a'}},
    {"H", {72}},
    {"\r", {13}},
    {"\n", {10}},
    {"\x7f", {8}},
    {"\b", {8}},
    {"\t", {9}},
    {"\x03", {3}},
    {"\x1a", {26}},
    {"\x04", {4}},
    {"\x1c", {28}},
    {"\0"s, {0, 3}},
    // Alt with a key: the PC's code for it, or nothing where it has none.
    {"\x1bh", ext(35)},
    {"\x1bH", ext(35)},
    {"\x1bx", ext(45)},
    {"\x1bq", ext(16)},
    {"\x1bP" "\x1b\\", {}},
    {"\x1b" "a", ext(30)},
    {"\x1bZ", ext(44)},
    {"\x1bm", ext(50)},
    {"\x1b" "0", ext(129)},
    {"\x1b-", ext(130)},
    {"\x1b_" "\x1b\\", {}},
    {"\x1b/", ext(53)},
    {"\x1b?", ext(53)},
    {"\x1b" "1", ext(120)},
    {"\x1b!", ext(120)},
    {"\x1b=", ext(131)},
    {"\x1b\r", ext(28)},
    {"\x1b\x7f", ext(14)},
    {"\x1b\t", ext(165)},
    {"\x1b\x08", ext(14)},
    {"\x1b\x01", ext(30)},
    {"\x1b ", {}},
    {"\x1b\xc3\xa9", {}},
    {"\x1b\x80", {}},
    // Modified keys: the PC BIOS's codes, xterm's and rxvt's forms.
    {"\x1b[1;5A", ext(141)},
    {"\x1b[1;3A", ext(152)},
    {"\x1b[1;9A", ext(152)},
    {"\x1b[1;7A", ext(152)},
    {"\x1b\x1b[A", ext(152)},
    {"\x1b\x1bOA", ext(152)},
    {"\x1bOa", ext(141)},
    {"\x1bO5C", ext(116)},
    {"\x1b[1;5B", ext(145)},
    {"\x1b[1;3B", ext(160)},
    {"\x1b[1;5D", ext(115)},
    {"\x1b[1;5C", ext(116)},
    {"\x1b[1;6C", ext(116)},
    {"\x1b[1;5H", ext(119)},
    {"\x1b[1;5F", ext(117)},
    {"\x1b[7^", ext(119)},
    {"\x1b[7$", ext(scan::home)},
    {"\x1b[5;5~", ext(132)},
    {"\x1b[6;5~", ext(118)},
    {"\x1b[5^", ext(132)},
    {"\x1b[3;5~", ext(147)},
    {"\x1b[2;3~", ext(162)},
    {"\x1b[1;2P", ext(84)},
    {"\x1b[1;5P", ext(94)},
    {"\x1b[1;3P", ext(104)},
    {"\x1bO2Q", ext(85)},
    {"\x1b[15;2~", ext(88)},
    {"\x1b[21;5~", ext(103)},
    {"\x1b[21;3~", ext(113)},
    {"\x1b[23~", ext(scan::f11)},
    {"\x1b[24~", ext(scan::f12)},
    {"\x1b[23;2~", ext(135)},
    {"\x1b[24;5~", ext(138)},
    {"\x1b[24;3~", ext(140)},
    {"\x1b[25~", ext(86)},
    {"\x1b[34~", ext(93)},
    {"\x1b[Z", ext(scan::shift_tab)},
    {"\x1bOM", {13}},
    {"\x1bO5M", {10}},
    {"\x1bO3M", ext(166)},
    {"\x1bO5p", {}},
    // Terminal strings (OSC, DCS, APC, PM, SOS) end at ST or BEL, CAN or SUB; nothing of
    // them is a key.
    {"\x1b]0;evil title\x07", {}},
    {"\x1b]0;evil title\x1b\\", {}},
    {"\x1bP1$r0m\x1b\\", {}},
    {"\x1b_apc\x1b\\", {}},
    {"\x1b^pm\x07", {}},
    {"\x1bXsos\x1b\\", {}},
    {"\x1b]52;c;" + std::string(200, 'Q') + "\x07", {}},
    {"\x1b]0;x\x18", {}},
    {"\x1b]0;\r\n\x7f\xc3\xa9\x07", {}},
    {"\x1b]0;x\x1b[A", ext(scan::up)},
    // X10 mouse reports: ESC [ M and three bytes of any value.
    {"\x1b[M !!", {}},
    {"\x1b[M\xff\xff\xff", {}},
    {"\x1b[M\r\n\x1b", {}},
    // Unknown, private and overlong sequences vanish whole.
    {"\x1b[99~", {}},
    {"\x1b[~", {}},
    {"\x1b[I", {}},
    {"\x1b[<0;10;5M", {}},
    {"\x1b[?1;2c", {}},
    {"\x1b[?12;5R", {}},
    {"\x1b[[Z", {}},
    {"\x1bOz", {}},
    {"\x1b[" + std::string(100, '1') + "A", {}},
    // A sequence cut off by a byte that cannot belong to it: dropped, the byte counts.
    {"\x1b[1;\r", {13}},
    {"\x1b[1\x1b[B", ext(scan::down)},
    {"\x1b[\xc3\xa9", {0x82}},
    // UTF-8 mapped to code page 437, or refused when it has no such character.
    {"\xc3\xa9", {0x82}},
    {"\xe2\x96\x91", {0xB0}},
    {"\xc3\x9f", {0xE1}},
    {"\xc2\xa0", {0xFF}},
    {"\xe2\x94\x80", {0xC4}},
    {"\xd0\x96", {refused}},
    {"\xe2\x82\xac", {refused}},
    {"\xf0\x9f\x98\x80", {refused}},
    // Invalid UTF-8: one refusal per broken character, then back in step.
    {"\x80" "a", {refused, 'a'}},
    {"\xbf\xbf", {refused, refused}},
    {"\xc0\xaf", {refused}},
    {"\xc1\x81", {refused}},
    {"\xe0\x80\xaf", {refused}},
    {"\xed\xa0\x80", {refused}},
    {"\xf4\x90\x80\x80", {refused}},
    {"\xf5\x80\x80\x80", {refused}},
    {"\xff" "a", {refused, 'a'}},
    {"\xc3" "a", {refused, 'a'}},
    {"\xe2\x96\xc3\xa9", {refused, 0x82}},
    {"\xc3\x1b[A", {refused, 0, scan::up}},
};

TEST(KeyDecoder, DecodesWholeSplitAndFollowed) {
    for (const auto& c : complete_cases) {
        SCOPED_TRACE(printable(c.bytes));
        KeyDecoder whole;
        EXPECT_EQ(feed(whole, c.bytes), c.codes);
        EXPECT_EQ(whole.deadline(), -1) << "nothing may stay pending";

        KeyDecoder split;
        std::vector<int> got;
        for (char ch : c.bytes) {
            auto part = feed(split, std::string(1, ch));
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, c.codes) << "fed one byte per read";

        KeyDecoder followed;
        auto expected = c.codes;
        expected.push_back('z');
        EXPECT_EQ(feed(followed, c.bytes + "z"), expected) << "the next key must survive";
    }
}

// CR LF in one read (a paste) is one Enter; in separate reads, the CR is Enter and the LF
// Ctrl-J (10), as a lone LF always is.
TEST(KeyDecoder, EnterFromCrAndLf) {
    struct EnterCase {
        std::vector<std::string> reads;
        std::vector<int> codes;
    };
    const std::vector<EnterCase> cases = {
        {{"\r\n"}, {13}},
        {{"ab\r\ncd\r\n"}, {'a', 'b', 13, 'c', 'd', 13}},
        {{"\r\r\n"}, {13, 13}},
        {{"\n\n"}, {10, 10}},
        {{"\n\r"}, {10, 13}},
        {{"\r", "\n"}, {13, 10}},
    };
    for (const auto& c : cases) {
        KeyDecoder d;
        std::vector<int> got;
        for (const auto& r : c.reads) {
            SCOPED_TRACE(printable(r));
            auto part = feed(d, r);
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, c.codes);
    }
}

TEST(KeyDecoder, LoneEscOnlyAfterItsDeadline) {
    KeyDecoder d;
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_TRUE(feed(d, "\x1b", 100).empty());
    EXPECT_EQ(d.deadline(), 100 + KeyDecoder::esc_timeout_ms);

    std::vector<int> out;
    d.expire(110, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(d.deadline(), 130);

    d.expire(131, out);
    EXPECT_EQ(out, std::vector<int>{27});
    EXPECT_EQ(d.deadline(), -1);
    d.expire(200, out);
    EXPECT_EQ(out, std::vector<int>{27}) << "the Esc comes out once";
}

TEST(KeyDecoder, EscFollowedQuicklyIsASequence) {
    KeyDecoder d;
    EXPECT_TRUE(feed(d, "\x1b", 100).empty());
    EXPECT_TRUE(feed(d, "[", 105).empty());
    EXPECT_EQ(d.deadline(), 130) << "the sequence is timed from its Esc";
    EXPECT_EQ(feed(d, "A", 110), ext(scan::up));
    EXPECT_EQ(d.deadline(), -1);
    std::vector<int> out;
    d.expire(1000, out);
    EXPECT_TRUE(out.empty());
}

// What a timeout makes of each unfinished piece; afterwards the decoder starts afresh.
TEST(KeyDecoder, UnfinishedPiecesAtTheirDeadline) {
    const std::vector<Case> cases = {
        {"\x1b", {27}},
        {"\x1b\x1b", ext(1)},
        {"\x1b[", ext(26)},
        {"\x1b\x1b[", {}},
        {"\x1b[1;5", {}},
        {"\x1bO", ext(24)},
        {"\x1b[M!", {}},
        {"\x1b\xc3", {}},
        {"\x1b[[", {}},
        {"\xc3", {refused}},
        {"\xe2\x96", {refused}},
        {"\xf0\x9f\x98", {refused}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        KeyDecoder d;
        EXPECT_TRUE(feed(d, c.bytes, 100).empty());
        EXPECT_EQ(d.deadline(), 130);
        std::vector<int> out;
        d.expire(129, out);
        EXPECT_TRUE(out.empty());
        d.expire(130, out);
        EXPECT_EQ(out, c.codes);
        EXPECT_EQ(d.deadline(), -1);
        EXPECT_EQ(feed(d, "A", 200), std::vector<int>{'A'}) << "no sequence may linger";
    }
}

// A string waits for its end as long as bytes keep coming; when they stop it is dropped, or,
// when nothing came after its opening, it was Alt with that key.
TEST(KeyDecoder, StringsEndOrTimeOut) {
    const long t = KeyDecoder::string_timeout_ms;
    KeyDecoder d;
    EXPECT_TRUE(feed(d, "\x1b]0;ti", 100).empty());
    EXPECT_EQ(d.deadline(), 100 + t);
    EXPECT_TRUE(feed(d, "tle", 100 + t - 1).empty()) << "a slow string is still a string";
    EXPECT_EQ(d.deadline(), 100 + 2 * t - 1);
    std::vector<int> out;
    d.expire(100 + 2 * t - 1, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_EQ(feed(d, "a", 1000), std::vector<int>{'a'});

    const std::vector<Case> alone = {{"\x1bP", ext(25)}, {"\x1bX", ext(45)}, {"\x1b]", ext(27)},
                                     {"\x1b^", ext(125)}, {"\x1b_", ext(130)}};
    for (const auto& c : alone) {
        SCOPED_TRACE(printable(c.bytes));
        KeyDecoder e;
        EXPECT_TRUE(feed(e, c.bytes, 100).empty());
        std::vector<int> got;
        e.expire(100 + t, got);
        EXPECT_EQ(got, c.codes);
    }
}

// The terminal's answer to the question for its cursor's colour is kept (BEL or ST ends
// it), and is no key; other strings, and a malformed answer, are not kept.
TEST(KeyDecoder, CursorColourReport) {
    struct Report {
        std::string bytes, colour;
    } cases[] = {
        {"\x1b]12;rgb:0000/0000/0000\x07", "rgb:0000/0000/0000"},
        {"\x1b]12;rgb:cccc/cccc/cccc\x1b\\", "rgb:cccc/cccc/cccc"},
        {"\x1b]12;#aabbcc\x07", "#aabbcc"},
        {"\x1b]10;rgb:0000/0000/0000\x07", ""},
        {"\x1b]0;12;title\x07", ""},
        {"\x1b]12;rgb:00 00\x07", ""},
        {"\x1b]12;red;blue\x07", ""},
        {"\x1b]12;rgb:0000/0000/0000\x18", ""},  // cancelled
    };
    for (const Report& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        KeyDecoder d;
        EXPECT_EQ(feed(d, c.bytes + "a"), std::vector<int>{'a'});
        EXPECT_EQ(d.take_cursor_colour(), c.colour);
        EXPECT_EQ(d.take_cursor_colour(), "") << "taken once";
    }
}

// Bracketed paste: the marks come out around the pasted codes, once each; a paste whose
// end mark never comes ends when its bytes stop for a while.
TEST(KeyDecoder, PasteMarks) {
    constexpr int b = con::key_paste_begin, e = con::key_paste_end;
    KeyDecoder d;
    EXPECT_EQ(feed(d, "x\x1b[200~ab\r\ncd\x1b[201~y"),
              (std::vector<int>{'x', b, 'a', 'b', 13, 'c', 'd', e, 'y'}));
    EXPECT_EQ(feed(d, "\x1b[201~\x1b[200~\x1b[200~"), std::vector<int>{b}) << "a mark out of turn is dropped";
    EXPECT_EQ(feed(d, "q", 100), std::vector<int>{'q'});
    EXPECT_EQ(feed(d, "r", 100 + KeyDecoder::paste_idle_ms), (std::vector<int>{e, 'r'})) << "the paste ends idle";
    EXPECT_EQ(feed(d, "s", 200 + 2 * KeyDecoder::paste_idle_ms), std::vector<int>{'s'}) << "and only once";
}

} // namespace
