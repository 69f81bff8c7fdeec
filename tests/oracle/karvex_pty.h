// Karvex on a pseudo-terminal for the tests: its keys, an Add typed at the prompts, and the
// program started with its output fed to an emulated terminal. Header only; link libvterm.
//
//   pty::key_down, key_up, key_enter; pty::add_keys(name, tele, adre) types one entry
//   pty::Karvex k(binary, opt);        // started on a pty (k.p) with an emulator (k.vt)
//   k.started(ms)                      // the menu is up
//   k.choose(item)                     // 1 Exit, 2 Add, 3 Find, 4 View, 5 Informations:
//                                      // arrows from the highlight, then Enter
//   k.shows(text, ms)                  // pumps until the emulated screen shows text
//   pty::wait_screen(p, vt, text, ms)  // the same for any program and emulator
//
// The other oracles come with it: oracle::stray_output (output.h), oracle::entry
// (dat_format.h), oracle::now_ms (clock.h).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "dat_format.h"
#include "emulator.h"
#include "output.h"
#include "pty_driver.h"

namespace pty {

// Karvex's keys.
inline constexpr std::string_view key_down = "\x1b[B", key_up = "\x1b[A", key_enter = "\r";

inline std::string add_keys(std::string_view name, std::string_view tele, std::string_view adre) {
    return std::string(name) + "\r" + std::string(tele) + "\r" + std::string(adre) + "\r";
}

inline bool wait_screen(Pty& p, const oracle::Emulator& screen, std::string_view text, int ms) {
    return p.wait_until([&] { return screen.contains(text); }, ms);
}

// Karvex on a pseudo-terminal, its output fed to an emulated screen.
class Karvex {
public:
    // binary with args (none: Karvex takes none).
    Karvex(const std::string& binary, const Options& opt, const std::vector<std::string>& args = {})
        : p(with_args(binary, args), opt) {
        p.on_output = [this](std::string_view s) { vt.feed(s); };
    }
    bool started(int ms = 5000) { return shows("--->Exit<---", ms); }
    bool shows(std::string_view text, int ms = 5000) { return wait_screen(p, vt, text, ms); }
    void choose(int item) {
        std::string keys;
        for (; poz_ < item; ++poz_) keys += key_down;
        for (; poz_ > item; --poz_) keys += key_up;
        p.send(keys + std::string(key_enter));
    }

    oracle::Emulator vt;
    Pty p;

private:
    static std::vector<std::string> with_args(const std::string& binary, std::vector<std::string> args) {
        args.insert(args.begin(), binary);
        return args;
    }
    int poz_ = 1;
};

} // namespace pty
