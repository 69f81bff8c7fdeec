// The console of the system the program runs on: the terminal on POSIX systems
// (terminal.cpp: raw mode and the alternate screen while running, the poll loop for keys,
// resize, job control and signals), the Windows console on Windows (winconsole.cpp: a
// screen buffer of its own, console input and resize events). Either gives back what it
// took on every way out.
#pragma once
#include "backend.h"

namespace con {

class PlatformConsole : public Backend {
public:
    // Takes over the terminal or console on standard input and output. When it cannot be
    // used (not a terminal, a terminal that cannot move its cursor, a Windows console
    // without virtual-terminal processing) it prints why on stderr and exits with status 1.
    PlatformConsole();
    ~PlatformConsole() override;  // gives it back
    PlatformConsole(const PlatformConsole&) = delete;
    PlatformConsole& operator=(const PlatformConsole&) = delete;

    void present(const Frame& frame, int scrolled, int bells) override;
    int read_key() override;
    void sleep_ms(unsigned ms) override;
    void busy() override;

    // Gives the terminal back, then writes frame's rows from the top down to the last row
    // with text onto the user's own screen, in their colours (the farewell).
    void finish(const Frame& frame);
    // Gives the terminal back at once (before a fatal message). Safe to call twice.
    void restore();
};

} // namespace con
