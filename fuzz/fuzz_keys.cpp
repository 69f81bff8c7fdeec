// Fuzz target for the key decoder: the input is cut into reads at places it chooses, with
// time passing between them, expire() called as a terminal loop calls it (and at times too
// early, or skipped when bytes arrive together with the timeout). Every code must be 0-256
// or a paste mark, an extended key always a 0 with a code the PC keyboard has in the same
// output, and deadline() -1 or due within a timeout of a read. The same reads all at one moment must
// decode as one read of all the bytes does, unless a CR LF pair was split between reads.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "keys.h"
#include "pckeys.h"

namespace {

constexpr long timeout = con::KeyDecoder::esc_timeout_ms;
constexpr long string_timeout = con::KeyDecoder::string_timeout_ms;

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "fuzz_keys: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// Every extended code the PC keyboard has for the keys the decoder knows.
bool known_scan(int s) {
    static const std::set<int> codes = [] {
        std::set<int> c = {3, 166};  // Ctrl-@; Alt with the keypad's Enter
        for (int k = 0; k < 256; ++k)
            for (unsigned m = 0; m < 8; ++m)
                if (con::pc_extended(k, m) >= 0) c.insert(con::pc_extended(k, m));
        return c;
    }();
    return codes.count(s) > 0;
}

// Codes of one feed() or expire() call.
void check_codes(const std::vector<int>& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        int c = out[i];
        if (c < 0 || c > con::key_paste_end) fail("code out of range", c);
        if (c == 0) {
            if (i + 1 >= out.size()) fail("extended key without its scan code");
            if (!known_scan(out[i + 1])) fail("unknown scan code", out[i + 1]);
            ++i;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    con::KeyDecoder timed, flat, whole;
    std::vector<int> out, flat_codes, whole_codes;
    std::vector<std::uint8_t> all;
    std::set<long> feed_times;
    bool split_crlf = false;
    long now = 0;

    while (in.remaining_bytes() > 0) {
        const auto ctl = in.ConsumeIntegral<std::uint8_t>();
        const auto gap_byte = in.ConsumeIntegral<std::uint8_t>();
        const long gap = gap_byte < 224 ? gap_byte % 48 : 1000L * (gap_byte - 223);
        const bool late = ctl & 0x80;   // bytes came together with the timeout
        const bool early = ctl & 0x40;  // the loop woke before the deadline
        const std::size_t bits = ctl & 0x1F;  // 1-30 bytes, else none or a long read
        const std::size_t len = bits == 0x1F ? 0 : bits ? bits : in.ConsumeIntegralInRange<std::size_t>(32, 300);
        std::vector<std::uint8_t> chunk = in.ConsumeBytes<std::uint8_t>(len);

        now += gap;
        const long due = timed.deadline();
        if (due >= 0 && now >= due && !late) {
            out.clear();
            timed.expire(now, out);
            check_codes(out);
            if (out.size() > 2 || (out.size() == 2 && out[0] != 0))
                fail("expire gave more than one key", static_cast<long>(out.size()));
            if (timed.deadline() != -1) fail("still pending after expire", timed.deadline());
        } else if (due >= 0 && now < due && early) {
            out.clear();
            timed.expire(now, out);
            if (!out.empty()) fail("expire before the deadline gave codes", now, due);
            if (timed.deadline() != due) fail("expire before the deadline moved it", timed.deadline(), due);
        }

        out.clear();
        timed.feed(chunk.data(), chunk.size(), now, out);
        check_codes(out);
        feed_times.insert(now);
        const long dl = timed.deadline();
        if (dl != -1) {
            if (!feed_times.count(dl - timeout) && !feed_times.count(dl - string_timeout))
                fail("deadline not timed from a read", dl, now);
            if (dl - timeout > now && dl - string_timeout > now) fail("deadline from the future", dl, now);
            // Unless this read came late, whatever is pending began less than the timeout ago.
            if (!late && dl <= now) fail("deadline already past after a read", dl, now);
        }

        if (!chunk.empty() && chunk[0] == 10 && !all.empty() && all.back() == 13) split_crlf = true;
        all.insert(all.end(), chunk.begin(), chunk.end());
        out.clear();
        flat.feed(chunk.data(), chunk.size(), 0, out);
        check_codes(out);
        flat_codes.insert(flat_codes.end(), out.begin(), out.end());
    }

    // Long after the last read everything pending is settled.
    out.clear();
    timed.expire(now + 100000, out);
    check_codes(out);
    if (timed.deadline() != -1) fail("pending after the final expire", timed.deadline());

    out.clear();
    flat.expire(100000, out);
    flat_codes.insert(flat_codes.end(), out.begin(), out.end());
    whole.feed(all.data(), all.size(), 0, whole_codes);
    whole.expire(100000, whole_codes);
    check_codes(whole_codes);
    if (!split_crlf && flat_codes != whole_codes)
        fail("reads at one moment decode unlike one read", static_cast<long>(flat_codes.size()),
             static_cast<long>(whole_codes.size()));
    return 0;
}
