// The oracles themselves (tests/oracle/): the output check takes what the renderer and the
// program send and refuses what would act on the terminal unasked; the file's bytes and
// reading rules are the ones the directory file has.
#include <gtest/gtest.h>

#include <string>

#include "dat_format.h"
#include "output.h"

namespace {

using oracle::Scope;

TEST(StrayOutput, RefusesControlsTheRendererNeverSends) {
    EXPECT_EQ(oracle::stray_output("\x1b[?25l\x1b[2;3H\x1b[0;37;40m\xe2\x98\xba\r\n\a\x1b[K\x1b[3C"), "");
    EXPECT_EQ(oracle::stray_output("\x18\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[?1049l"), "");
    const char* stray[] = {"\x1b]0;t\a", "\x1bP1$r\x1b\\", "\x1b" "7", "\x1b[6n", "\x9b" "2J", "\xc2\x9b" "2J",
                           "\x05",      "\x0e",          "\x7f",   "\x08",    "\x18",       "\xe2\x98"};
    for (const char* s : stray) EXPECT_NE(oracle::stray_output(s), "") << testing::PrintToString(std::string(s));
}

// A frame is held to more than the program's whole output: no modes, no scrolling region,
// erasing only with the cursor hidden, the cursor shown at the end, only the renderer's
// SGR values, moves that stay on the screen, and only the cells' glyphs as text.
TEST(StrayOutput, AFrameHoldsOnlyTheRenderersOwnSequences) {
    struct Case {
        const char* bytes;
        bool frame_ok, program_ok;
    } cases[] = {
        {"\x1b[?25l\x1b[2J\x1b[H\x1b[0;93;44mab\x1b[K\x1b[?25h", true, true},
        {"\x1b[1;25r", false, true},
        {"\x1b[?1049h\x1b[?7l", false, true},
        {"\x1b[2J\x1b[?25h", false, true},             // erased with the cursor shown
        {"\x1b[?25l\x1b[Hx", false, true},             // left hidden
        {"\x1b[38;5;1m", false, false},                // a colour the renderer does not use
        {"\x1b[0;38;2;85;85;85;48;2;0;0;0m", false, false},  // eleven parameters in one SGR
        {"\x1b[0;38;2;85;85;85m\x1b[48;2;0;0;0m", true, true},
        {"\x1b[26;1H", false, false},                  // below row 25
        {"\x1b[80C", false, false},                    // a move off the screen
        {"\x1b[?25l\x1b[1J\x1b[?25h", false, false},   // an erase the renderer never sends
        {"\xe2\x82\xac", false, false},                // U+20AC: no cell shows it
        {"\x1b[3", false, false},                      // cut off
        {"\x1b(0q\x1b(B", false, false},               // a character set switch in UTF-8
        // The modes the program sets and gives back: metaSendsEscape, the keypad, the
        // cursor's colour asked for, set and given back as the terminal told it.
        {"\x1b[?1036s\x1b[?1036h\x1b=", false, true},
        {"\x1b[?1036r\x1b>", false, true},
        {"\x1b]12;?\x07\x1b]12;rgb:aaaa/aaaa/aaaa\x07\x1b]12;rgb:0000/0000/0000\x1b\\", false, true},
        {"\x1b[?1036l", false, false},                 // metaSendsEscape off is not ours to say
        {"\x1b]10;?\x07", false, false},               // another colour
        {"\x1b]12;red;\x07", false, false},
        {"\x1b]12;?", false, false},                   // cut off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(oracle::stray_output(c.bytes, Scope::frame).empty(), c.frame_ok)
            << oracle::stray_output(c.bytes, Scope::frame);
        EXPECT_EQ(oracle::stray_output(c.bytes, Scope::program).empty(), c.program_ok)
            << oracle::stray_output(c.bytes, Scope::program);
    }
}

// In an 8-bit set each byte is a character, and 0x80-0x9F are controls; designations split
// as their own pieces.
TEST(SplitOutput, EightBitTextAndDesignations) {
    std::string kinds;
    std::u32string text;
    std::string why = oracle::split_output("\x1b(0q\x1b(B\xe9\x9b", [&](const oracle::Piece& p) {
        kinds += "SDTC"[p.kind];
        if (p.kind == oracle::Piece::designate) kinds += p.final;
        else text += p.cp;
        return true;
    }, true);
    EXPECT_EQ(why, "");
    EXPECT_EQ(kinds, "D0TDBTC");
    EXPECT_EQ(text, U"q\u00e9\u009b");
    EXPECT_NE(oracle::split_output("\xe9", [](const oracle::Piece&) { return true; }), "") << "not UTF-8";
}

TEST(DatFile, FieldsAreCutOrNulFilledAndReadingDropsCrUpToCtrlZ) {
    EXPECT_EQ(oracle::entry("Ann", "555", "Main St"),
              "Ann" + std::string(12, '\0') + "555" + std::string(9, '\0') + "Main St" + std::string(33, '\0') + "\r\n");
    std::string r = oracle::record("A name of twenty ch", "123456789012345", "x");
    EXPECT_EQ(r.size(), 67u);
    EXPECT_EQ(r.substr(0, 27), "A name of twent123456789012") << "each field cut to its width";
    EXPECT_EQ(oracle::characters(std::string("a\r\nb\r\r\0c\x1a" "d\r\n", 11)), std::string("a\nb\0c", 5));
}

} // namespace
