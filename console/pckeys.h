// The PC keyboard's extended key codes: what getch gives after the 0 for a key without a
// character, alone or with Shift, Ctrl or Alt, as the PC BIOS numbers them. Pure code,
// shared by every backend's key decoding.
#pragma once

namespace con {

// Modifier bits for pc_extended.
namespace mod {
inline constexpr unsigned shift = 1, ctrl = 2, alt = 4;
} // namespace mod

// The extended code for the key with keyboard scan code `scan` (the PC's set 1 make code:
// Up 72, F1 59, F11 87, the letter A 30, the digit 1 2) held with modifiers `mods`, or -1
// when the PC gives none (then the key is not reported). Alt wins over Ctrl, Ctrl over
// Shift. Without Alt, keys that have characters (letters, digits) give -1: their character
// is the key.
int pc_extended(int scan, unsigned mods);

} // namespace con
