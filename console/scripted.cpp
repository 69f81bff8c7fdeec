// The scripted backend: keys from a list, frames, bells and delays recorded.
#include "scripted.h"

#include "screen.h"

namespace con {

void Scripted::type(std::string_view text) {
    for (unsigned char c : text) keys_.push_back(c == '\n' ? 13 : c);
}

void Scripted::present(Screen& screen) {
    screen.take_scrolls();
    bells.push_back(screen.take_bells());
    frames.push_back(screen.frame());
}

void Scripted::sleep_ms(unsigned ms) {
    delays.push_back(ms);
    delay_frames.push_back(frames.empty() ? 0 : frames.size() - 1);
}

int Scripted::read_key() {
    if (keys_.empty()) throw InputClosed{};
    ++key_reads;
    int k = keys_.front();
    keys_.pop_front();
    return k;
}

} // namespace con
