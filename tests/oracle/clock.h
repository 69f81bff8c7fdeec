// The tests' and benchmarks' clock: milliseconds of the monotonic clock. Header only.
#pragma once
#include <time.h>

namespace oracle {

inline long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The same clock to the nanosecond, in milliseconds, for timings below one.
inline double now_ms_fine() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

} // namespace oracle
