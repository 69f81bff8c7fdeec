// The Windows console: a screen buffer of our own with virtual-terminal processing while
// running, the same renderer as on terminals, key events from ReadConsoleInputW, resize
// events, and the console given back as it was on every way out (end, Ctrl-C in a line
// read, closing the window, logoff, shutdown, a crash).
#pragma once
#include "backend.h"

namespace con {

class WinConsole : public Backend {
public:
    // Takes over the console on standard input and output. When either is not a console,
    // or the console has no virtual-terminal processing, it prints an error on stderr and
    // exits with status 1.
    WinConsole();
    ~WinConsole() override;  // gives the console back
    WinConsole(const WinConsole&) = delete;
    WinConsole& operator=(const WinConsole&) = delete;

    void present(const Frame& frame, int scrolled, int bells) override;
    int read_key() override;
    void sleep_ms(unsigned ms) override;
    // Between waits, during long output: a console gone ends the program.
    void busy() override;

    // Gives the console back, then writes frame's rows from the top down to the last row
    // with text onto the user's own screen buffer, in their colours (the farewell).
    void finish(const Frame& frame);
    // Gives the console back at once. Safe to call twice.
    void restore();
};

} // namespace con
