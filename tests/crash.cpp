// A program that takes the console as Karvex does, shows a line, waits for a key and then
// crashes: by an access violation or a fault (the unhandled exception filter's case on
// Windows, SIGSEGV elsewhere), by abort() (SIGABRT, as std::terminate ends), or, with
// "stack", by a recursion that exhausts its stack. tests/e2e/wine/crash.sh runs it under
// Wine, tests/test_robust_signals.cpp on a pseudo-terminal.
#include <cstdlib>
#include <cstring>

#include "conio.h"
#include "platform.h"

namespace {

volatile bool enough = false;  // never set: the recursion ends with the stack

// Each call holds a kilobyte of the stack until the stack is gone.
int deeper(int depth) {
    if (enough) return 0;
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return deeper(depth + 1) + frame[0];
}

} // namespace

int main(int argc, char** argv) {
    con::PlatformConsole term;
    con::attach(term);
    con::clrscr();
    con::cprintf("Before the crash");
    con::getch();
    if (argc > 1 && std::strcmp(argv[1], "abort") == 0) std::abort();
    if (argc > 1 && std::strcmp(argv[1], "stack") == 0) return deeper(0);
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}
