// In-process figures. Find's scan (the whole action on a scripted console) beside the
// machine's limits on the same cached file: read() into one reused, aligned 64 KiB buffer,
// and mmap with memchr; the same with the file evicted from the page cache before each run;
// and the renderer's time and bytes for a highlight move, the first frame and the pages of
// View. Files of 1,000 to 10,000,000 entries are made once under $TMPDIR/karvex-bench.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KARVEX.h"
#include "datfile.h"
#include "render.h"
#include "scripted.h"

namespace {

// The folder of the file of that many entries, made when missing; the benchmark runs there.
void enter(std::size_t entries) {
    const std::string d = benchdat::prepare(entries);
    if (d.empty() || chdir(d.c_str()) != 0) {
        std::fprintf(stderr, "bench_inproc: no directory file of %zu entries\n", entries);
        std::exit(2);
    }
}

std::size_t file_size() {
    struct stat st;
    if (stat("karvex.dat", &st) != 0) std::exit(2);
    return static_cast<std::size_t>(st.st_size);
}

// Drops the file's pages from the page cache (the timing is paused meanwhile).
void evict(benchmark::State& state) {
    state.PauseTiming();
    int fd = open("karvex.dat", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
    state.ResumeTiming();
}

void warm() {
    int fd = open("karvex.dat", O_RDONLY | O_CLOEXEC);
    static char buf[1 << 16];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
}

// ---- the limits ----

// read() into one 64 KiB buffer on a cache-line boundary, reused for each block.
void read_blocks(benchmark::State& state, bool cold) {
    enter(static_cast<std::size_t>(state.range(0)));
    const std::size_t size = file_size();
    constexpr std::size_t block = 64 * 1024;
    auto* buf = static_cast<unsigned char*>(::operator new[](block, std::align_val_t{64}));
    warm();
    for (auto _ : state) {
        if (cold) evict(state);
        int fd = open("karvex.dat", O_RDONLY | O_CLOEXEC);
        std::size_t got = 0;
        unsigned sum = 0;
        for (;;) {
            ssize_t n = read(fd, buf, block);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                sum += buf[n - 1];
            } else if (!(n < 0 && errno == EINTR)) {
                break;
            }
        }
        close(fd);
        if (got != size) state.SkipWithError("short read");
        benchmark::DoNotOptimize(sum);
    }
    ::operator delete[](buf, std::align_val_t{64});
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
void BM_Read64K(benchmark::State& state) { read_blocks(state, false); }
void BM_Read64KCold(benchmark::State& state) { read_blocks(state, true); }

// The whole file mapped, and memchr for a Ctrl-Z over it.
void BM_MmapMemchr(benchmark::State& state) {
    enter(static_cast<std::size_t>(state.range(0)));
    const std::size_t size = file_size();
    warm();
    for (auto _ : state) {
        int fd = open("karvex.dat", O_RDONLY | O_CLOEXEC);
        void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap");
            break;
        }
        benchmark::DoNotOptimize(std::memchr(p, 26, size));
        munmap(p, size);
        close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// ---- Find ----

// Find of the last entry: the whole action on a scripted console.
void find_last(benchmark::State& state, bool cold) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    enter(entries);
    const std::size_t size = file_size();
    const std::string name = benchdat::name_of(entries - 1);
    warm();
    for (auto _ : state) {
        if (cold) evict(state);
        con::Scripted term;
        con::attach(term);
        term.type(name + "\n");
        term.key('x');
        find_user();
        if (std::strcmp(lud.name, name.c_str()) != 0) state.SkipWithError("not found");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
void BM_FindScan(benchmark::State& state) { find_last(state, false); }
void BM_FindScanCold(benchmark::State& state) { find_last(state, true); }

void sizes(benchmark::internal::Benchmark* b) {
    for (long n : {1000L, 10000L, 100000L, 1000000L, 2000000L, 10000000L}) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Read64K)->Apply(sizes);
BENCHMARK(BM_MmapMemchr)->Apply(sizes);
BENCHMARK(BM_FindScan)->Apply(sizes);
BENCHMARK(BM_Read64KCold)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FindScanCold)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- the renderer ----

// The menu screen with item poz highlighted, as the program draws it.
con::Frame menu_frame(int poz) {
    static const char* const lit[5] = {"--->Exit<---", "Add    Phone", "Find   Phone", "View  Phones",
                                       "Informations"};
    con::Scripted term;
    con::attach(term);
    con::clrscr();
    background();
    menu();
    con::textbackground(11);
    cwrite_xy(lit[poz - 1], 14, 34, poz + 9);
    return con::screen().frame();
}

// Down at the menu: Exit highlighted to Add Phone highlighted.
void BM_RenderHighlightMove(benchmark::State& state) {
    con::Frame a = menu_frame(1), b = menu_frame(2);
    con::RenderOptions opt;
    con::TermView shown;
    std::string out;
    con::render(shown, a, 0, 0, opt, out);
    std::size_t bytes = 0;
    for (auto _ : state) {
        con::TermView v = shown;
        out.clear();
        con::render(v, b, 0, 0, opt, out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderHighlightMove)->Unit(benchmark::kMicrosecond);

// The whole menu screen onto a terminal whose content is unknown.
void BM_RenderFirstFrame(benchmark::State& state) {
    con::Frame a = menu_frame(1);
    con::RenderOptions opt;
    std::string out;
    for (auto _ : state) {
        con::TermView v;
        out.clear();
        con::render(v, a, 0, 0, opt, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_RenderFirstFrame)->Unit(benchmark::kMicrosecond);

// The scripted backend that also keeps how far the model scrolled before each frame.
class Recorder : public con::Scripted {
public:
    void present(const con::Frame& frame, int scrolled, int rang) override {
        scrolls.push_back(scrolled);
        Scripted::present(frame, scrolled, rang);
    }
    std::vector<int> scrolls;
};

// View's pages: the frames View of 1,000 entries presents (one at each pause, a key
// pressed at each), rendered one after another; the time and bytes per frame.
void BM_RenderViewPage(benchmark::State& state) {
    enter(1000);
    Recorder term;
    con::attach(term);
    for (int k = 0; k < 200; ++k) term.key('x');
    read_baza();
    const std::vector<con::Frame>& frames = term.frames;
    con::RenderOptions opt;
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        con::TermView v;
        bytes = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            out.clear();
            con::render(v, frames[i], term.scrolls[i], 0, opt, out);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames.size());
}
BENCHMARK(BM_RenderViewPage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
