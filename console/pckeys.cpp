// The PC BIOS table of extended key codes.
#include "pckeys.h"

namespace con {
namespace {

// The cursor block in scan code order Home Up PgUp - Left 5 Right + End Down PgDn Ins Del
// (71-83), with Ctrl and with Alt; 0 where the PC has no code.
constexpr int ctrl_block[13] = {119, 141, 132, 0, 115, 143, 116, 0, 117, 145, 118, 146, 147};
constexpr int alt_block[13] = {151, 152, 153, 0, 155, 0, 157, 0, 159, 160, 161, 162, 163};

} // namespace

int pc_extended(int scan, unsigned mods) {
    const bool alt = mods & mod::alt, ctrl = !alt && (mods & mod::ctrl), shift = !alt && !ctrl && (mods & mod::shift);
    if (scan >= 59 && scan <= 68) {  // F1-F10
        const int k = scan - 59;
        return alt ? 104 + k : ctrl ? 94 + k : shift ? 84 + k : scan;
    }
    if (scan == 87 || scan == 88) {  // F11, F12
        const int k = scan - 87;
        return alt ? 139 + k : ctrl ? 137 + k : shift ? 135 + k : 133 + k;
    }
    if (scan >= 71 && scan <= 83) {
        const int k = scan - 71;
        if (scan == 74 || scan == 78) return -1;  // the keypad's - and + have characters
        int code = alt ? alt_block[k] : ctrl ? ctrl_block[k] : scan;
        if (!alt && !ctrl && scan == 76) return -1;  // the keypad's 5 alone gives nothing
        return code > 0 ? code : -1;
    }
    if (scan == 15 && shift) return 15;  // Shift-Tab
    if (scan == 15 && ctrl) return 148;
    if (!alt) return -1;
    // Alt with a character key.
    if ((scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50)) return scan;
    if (scan >= 2 && scan <= 13) return 118 + scan;  // 1-9 0 - = give 120-131
    switch (scan) {
    case 1: return 1;       // Esc
    case 14: return 14;     // Backspace
    case 15: return 165;    // Tab
    case 28: return 28;     // Enter
    case 26: return 26;     // [
    case 27: return 27;     // ]
    case 39: return 39;     // ;
    case 40: return 40;     // '
    case 41: return 41;     // `
    case 43: return 43;     // backslash
    case 51: return 51;     // ,
    case 52: return 52;     // .
    case 53: return 53;     // /
    default: return -1;
    }
}

} // namespace con
