// The scripted backend: keys from a list, frames, bells and delays recorded.
#include "scripted.h"

namespace con {

void Scripted::type(std::string_view text) {
    for (unsigned char c : text) keys_.push_back(c == '\n' ? 13 : c);
}

void Scripted::present(const Frame& frame, int, int rung) {
    bells.push_back(rung);
    frames.push_back(frame);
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
