// In-process figures: Find's scan of a 2,000,000-entry directory file beside plain read()
// of the same file into one buffer (the limit), and the renderer's bytes and time for one
// highlight move and for the first frame of the menu screen.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KARVEX.h"
#include "datfile.h"
#include "render.h"
#include "scripted.h"

namespace {

constexpr std::size_t find_entries = 2000000;

// The big file's folder, made once; the benchmarks run with it as the current directory.
const std::string& big_dir() {
    static const std::string dir = [] {
        std::string d = benchdat::prepare(find_entries);
        if (d.empty() || chdir(d.c_str()) != 0) {
            std::fprintf(stderr, "bench_inproc: no directory file\n");
            std::exit(2);
        }
        return d;
    }();
    return dir;
}

std::size_t file_size() {
    big_dir();
    struct stat st;
    if (stat("karvex.dat", &st) != 0) std::exit(2);
    return static_cast<std::size_t>(st.st_size);
}

// The limit: the whole file into one buffer with plain read() calls.
void BM_ReadWholeFile(benchmark::State& state) {
    std::size_t size = file_size();
    std::unique_ptr<char[]> buf(new char[size + 1]);
    std::memset(buf.get(), 1, size + 1);  // fault the pages in before timing
    for (auto _ : state) {
        int fd = open("karvex.dat", O_RDONLY | O_CLOEXEC);
        std::size_t got = 0;
        for (;;) {
            ssize_t n = read(fd, buf.get() + got, size + 1 - got);
            if (n > 0) got += static_cast<std::size_t>(n);
            else if (!(n < 0 && errno == EINTR)) break;
        }
        close(fd);
        if (got != size) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buf[got / 2]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Find of the last entry, the whole action on a scripted console.
void BM_FindScan(benchmark::State& state) {
    std::size_t size = file_size();
    std::string name = benchdat::name_of(find_entries - 1);
    for (auto _ : state) {
        con::Scripted term;
        con::attach(term);
        term.type(name + "\n");
        term.key('x');
        find_user();
        if (std::strcmp(lud.name, name.c_str()) != 0) state.SkipWithError("not found");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_FindScan)->Unit(benchmark::kMillisecond)->UseRealTime();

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

} // namespace

BENCHMARK_MAIN();
