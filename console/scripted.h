// A backend for tests: keys come from a list, frames and bells are recorded, and delays
// are recorded instead of slept.
#pragma once
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "backend.h"
#include "cell.h"

namespace con {

class Scripted : public Backend {
public:
    Scripted() = default;

    void key(int code) { keys_.push_back(code); }
    void keys(std::initializer_list<int> codes) { keys_.insert(keys_.end(), codes); }
    void type(std::string_view text);  // each byte as a key; '\n' as Enter (13)
    std::size_t pending() const { return keys_.size(); }

    void present(const Frame& frame, int scrolled, int bells) override;
    int read_key() override;            // throws InputClosed once the list is empty
    void sleep_ms(unsigned ms) override;

    std::vector<Frame> frames;          // each frame presented, in order
    std::vector<int> bells;             // bells rung before each frame
    std::vector<unsigned> delays;       // each pause asked for
    std::vector<std::size_t> delay_frames;  // index in frames of the picture at each pause
    int key_reads = 0;                  // keys taken

private:
    std::deque<int> keys_;
};

} // namespace con
