// The Windows console's key events turned into getch codes. Pure code: the event's fields
// are passed in as values, so it is tested on every platform.
#pragma once
#include <cstdint>
#include <vector>

namespace con {

// The fields of a console key event that matter here (KEY_EVENT_RECORD).
struct WinKeyEvent {
    bool down = true;
    unsigned repeat = 1;
    unsigned vk = 0;              // virtual-key code
    unsigned scan = 0;            // the keyboard's own scan code
    char16_t ch = 0;              // the UTF-16 unit typed, 0 for none
    std::uint32_t state = 0;      // control key state: Alt, Ctrl, Shift bits as Windows has them
};

// Control key state bits of the console's key events.
namespace winstate {
inline constexpr std::uint32_t right_alt = 0x01, left_alt = 0x02, right_ctrl = 0x04, left_ctrl = 0x08,
                               shift = 0x10;
} // namespace winstate

class WinKeyDecoder {
public:
    // A key event in; its codes out: a character as its code page 437 byte (key_refused when
    // the code page has none), a key without a character as 0 and its PC extended code
    // (the scan code from the event for the plain keys), nothing for Shift, Ctrl, Alt and
    // other keys of their own.
    void feed(const WinKeyEvent& e, std::vector<int>& out);

private:
    void character(char32_t c, const WinKeyEvent& e, std::vector<int>& out);
    char16_t high_ = 0;  // the first half of a surrogate pair, waiting for the second
};

} // namespace con
