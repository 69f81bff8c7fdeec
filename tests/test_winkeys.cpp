// Tests of the Windows console's key events as getch codes: characters through code page
// 437 (refused when it has none), keys without one as 0 and the PC's extended code from the
// event's own scan code, modified keys, modifier keys alone, surrogate pairs, repeats and
// Alt-keypad characters. Events are written as Windows delivers them (seen under Wine 8 and
// as documented for the console).
#include "winkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys.h"
#include "pckeys.h"

namespace {

using con::WinKeyEvent;
namespace ws = con::winstate;
// A refused character still puts one code in the output: two lone surrogates and an 'a' give
// {refused, refused, 'a'}, while a whole surrogate pair gives a single refusal.
constexpr int refused = con::key_refused;

// The events go in order through one decoder, and the codes are everything that comes out, laid
// end to end. A key without a character takes two ints, so Up then Down is {0, 72, 0, 80}.
struct Case {
    // Becomes part of the test's name, so it must be unique in the suite and made of letters and
    // digits.
    const char* label;
    std::vector<WinKeyEvent> events;
    std::vector<int> codes;
    // Found by GoogleTest through argument-dependent lookup; without it a failing case would be
    // printed as raw bytes.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

// Sets neither the down flag nor the repeat count, so the cases rely on WinKeyEvent's defaults for
// a single press. A ch of 0 means the event brings no character.
WinKeyEvent key(unsigned vk, unsigned scan, char16_t ch, std::uint32_t state = 0) {
    WinKeyEvent e;
    e.vk = vk;
    e.scan = scan;
    e.ch = ch;
    e.state = state;
    return e;
}
// Takes a copy, so shared constants such as shift_down stay presses. The character is kept, which
// the Alt-keypad case needs: its é arrives on Alt's release.
WinKeyEvent up(WinKeyEvent e) {
    e.down = false;
    return e;
}
WinKeyEvent repeated(WinKeyEvent e, unsigned n) {
    e.repeat = n;
    return e;
}

class Events : public ::testing::TestWithParam<Case> {};

TEST_P(Events, GiveTheirCodes) {
    // A new decoder for each case keeps half a surrogate pair from reaching the next one; within a
    // case it must live on, as a pair spans two events.
    con::WinKeyDecoder d;
    std::vector<int> out;
    for (const WinKeyEvent& e : GetParam().events) d.feed(e, out);
    // Compares the whole list, so a surplus code fails too, and an empty list proves that the
    // events gave nothing.
    EXPECT_EQ(out, GetParam().codes);
}

// These presses only add realism before a modified key: each later event carries its own modifier
// state, so CtrlZIsKey26 gets 26 without ctrl_down.
const WinKeyEvent shift_down = key(0x10, 42, 0, ws::shift);
const WinKeyEvent ctrl_down = key(0x11, 29, 0, ws::left_ctrl);
const WinKeyEvent alt_down = key(0x12, 56, 0, ws::left_alt);

// Several cases differ by one detail. Capital H is 72, the same number as Up's scan code, and only
// the leading 0 tells them apart. Left Alt with 'a' gives 0 and 30, but right Alt with left Ctrl
// and '@' gives the character. F1, scan code 59, becomes 84, 94 or 104 with Shift, Ctrl or Alt.
INSTANTIATE_TEST_SUITE_P(
    Keys, Events,
    ::testing::Values(
        Case{"UpAndDownAreTheirScanCodes", {key(0x26, 72, 0), up(key(0x26, 72, 0)), key(0x28, 80, 0)}, {0, 72, 0, 80}},
        Case{"CapitalHAndPAreCharacters", {key('H', 35, u'H', ws::shift), key('P', 25, u'P', ws::shift)}, {72, 80}},
        Case{"EnterAndLetters", {key(0x0D, 28, 13), key('A', 30, u'a')}, {13, 'a'}},
        Case{"AccentedLetterAsItsCodePageByte", {key(0xDE, 40, u'\u00e9')}, {0x82}},
        Case{"BoxCharacterAsItsCodePageByte", {key(0, 0, u'\u2500')}, {0xC4}},
        Case{"CharacterOutsideTheCodePageRefused", {key(0, 0, u'\u20ac')}, {refused}},
        Case{"CtrlCIsKey3", {ctrl_down, key('C', 46, 3, ws::left_ctrl)}, {3}},
        Case{"CtrlZIsKey26", {key('Z', 44, 26, ws::left_ctrl)}, {26}},
        Case{"EscWithoutItsCharacterStillEsc", {key(0x1B, 1, 0)}, {27}},
        Case{"BackspaceIs8", {key(0x08, 14, 8)}, {8}},
        Case{"CtrlBackspaceIs8", {key(0x08, 14, 127, ws::left_ctrl)}, {8}},
        Case{"ModifierKeysAloneGiveNothing",
             {shift_down, ctrl_down, alt_down, key(0x14, 58, 0), key(0x5B, 91, 0), up(shift_down)}, {}},
        Case{"FunctionKeys", {key(0x70, 59, 0), key(0x79, 68, 0), key(0x7A, 87, 0), key(0x7B, 88, 0)},
             {0, 59, 0, 68, 0, 133, 0, 134}},
        Case{"ShiftCtrlAltF1", {key(0x70, 59, 0, ws::shift), key(0x70, 59, 0, ws::right_ctrl), key(0x70, 59, 0, ws::left_alt)},
             {0, 84, 0, 94, 0, 104}},
        Case{"ShiftUpIsUp", {shift_down, key(0x26, 72, 0, ws::shift)}, {0, 72}},
        Case{"CtrlArrowsAndCtrlHome",
             {key(0x26, 72, 0, ws::left_ctrl), key(0x28, 80, 0, ws::left_ctrl), key(0x25, 75, 0, ws::left_ctrl),
              key(0x27, 77, 0, ws::left_ctrl), key(0x24, 71, 0, ws::left_ctrl)},
             {0, 141, 0, 145, 0, 115, 0, 116, 0, 119}},
        Case{"AltUpAndAltDel", {key(0x26, 72, 0, ws::left_alt), key(0x2E, 83, 0, ws::left_alt)}, {0, 152, 0, 163}},
        Case{"AltLetterIsItsScanCode", {alt_down, key('A', 30, u'a', ws::left_alt), key('X', 45, u'x', ws::left_alt)},
             {0, 30, 0, 45}},
        Case{"AltDigit", {key('1', 2, u'1', ws::left_alt), key('0', 11, u'0', ws::left_alt)}, {0, 120, 0, 129}},
        Case{"AltGrCharacterIsTheCharacter", {key('Q', 16, u'@', ws::right_alt | ws::left_ctrl)}, {'@'}},
        Case{"ShiftTab", {key(0x09, 15, 9, ws::shift)}, {0, 15}},
        Case{"CtrlAt", {key('2', 3, 0, ws::left_ctrl)}, {0, 3}},
        Case{"NumpadArrowWithoutEnhancedFlag", {key(0x68, 72, 0)}, {0, 72}},
        Case{"UnknownKeyWithoutCharacterGivesNothing", {key(0, 0, 0), key(0xAD, 0, 0)}, {}},
        Case{"RepeatCountGivesEachKey", {repeated(key(0x28, 80, 0), 3), repeated(key('A', 30, u'a'), 2)},
             {0, 80, 0, 80, 0, 80, 'a', 'a'}},
        Case{"SurrogatePairOutsideTheCodePageIsOneRefusal", {key(0, 0, u'\xD83D'), key(0, 0, u'\xDE00')}, {refused}},
        Case{"LoneSurrogatesRefused", {key(0, 0, u'\xDE00'), key(0, 0, u'\xD83D'), key('A', 30, u'a')},
             {refused, refused, 'a'}},
        Case{"AltKeypadCharacterComesWithAltsRelease",
             {alt_down, key(0x61, 79, 0, ws::left_alt), key(0x63, 81, 0, ws::left_alt), key(0x60, 82, 0, ws::left_alt),
              up(key(0x60, 82, 0, ws::left_alt)), up(key(0x12, 56, u'\u00e9'))},
             {0x82}}),
    [](const auto& test) { return std::string(test.param.label); });

// The table itself, for keys that no event above reaches.
TEST(PcExtended, TableCorners) {
    using con::pc_extended;
    namespace m = con::mod;
    // The result is the second code alone, without the leading 0; here it is 68 + 45.
    EXPECT_EQ(pc_extended(68, m::alt), 113);          // Alt-F10
    // F11 and F12 have a range of their own: F1's Shift offset of 25 would give 88 + 25 = 113,
    // which is Alt-F10.
    EXPECT_EQ(pc_extended(88, m::shift), 136);        // Shift-F12
    EXPECT_EQ(pc_extended(87, m::ctrl | m::shift), 137);  // Ctrl wins over Shift
    EXPECT_EQ(pc_extended(81, m::ctrl), 118);         // Ctrl-PgDn
    // Ctrl has no common offset for the paging keys: 73 becomes 132, yet 81 becomes 118.
    EXPECT_EQ(pc_extended(73, m::ctrl), 132);         // Ctrl-PgUp
    EXPECT_EQ(pc_extended(79, 0), 79);                // End
    // -1 says there is no extended code; with Alt the same key gives 30.
    EXPECT_EQ(pc_extended(30, 0), -1);                // A has its character
    EXPECT_EQ(pc_extended(76, 0), -1);                // the keypad's 5 alone
    EXPECT_EQ(pc_extended(50, m::alt), 50);           // Alt-M
}

} // namespace
