// The real terminal: raw mode and the alternate screen while running, the poll loop for
// keys, resize, signals, and the restore on every way out.
#pragma once
#include "backend.h"

namespace con {

class Terminal : public Backend {
public:
    // Takes over the terminal on standard input and output. When either is not a terminal
    // it prints an error on stderr and exits with status 1.
    Terminal();
    ~Terminal() override;  // restores the terminal
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void present(const Frame& frame, int scrolled, int bells) override;
    int read_key() override;
    void sleep_ms(unsigned ms) override;
    void busy() override;

    // Restores modes, cursor and screen; then writes frame's rows from the top down to the
    // last row with text onto the user's own screen, in their colours (the farewell).
    void finish(const Frame& frame);
    // Restores the terminal at once (before a fatal message). Safe to call twice.
    void restore();
};

} // namespace con
