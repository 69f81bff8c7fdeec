// What the console needs from a terminal, behind one short interface so tests swap it.
#pragma once

#include "cell.h"

namespace con {

// The terminal has gone (hangup or end of file): the program ends at once.
struct InputClosed {};

class Backend {
public:
    virtual ~Backend() = default;
    // Shows frame; called before every blocking wait and at the end. scrolled: rows the
    // model scrolled up since the last frame; bells: times the bell rang since then.
    virtual void present(const Frame& frame, int scrolled, int bells) = 0;
    // Waits for the next key code (0-255, or key_refused). Throws InputClosed when the
    // terminal is gone.
    virtual int read_key() = 0;
    // Pauses without reading keys; keys typed meanwhile stay queued.
    virtual void sleep_ms(unsigned ms) = 0;
    // Called now and then during long work between waits (the frame just presented): looks
    // at the terminal (hangup, size) without reading keys. Throws InputClosed when it is gone.
    virtual void busy() {}
};

} // namespace con
