// A program that takes the Windows console as Karvex does, shows a line, waits for a key
// and then crashes: by an access violation (the unhandled exception filter's case) or by
// abort() (SIGABRT, as std::terminate ends). tests/e2e/wine/crash.sh runs it under Wine.
#include <cstdlib>
#include <cstring>

#include "conio.h"
#include "platform.h"

int main(int argc, char** argv) {
    con::PlatformConsole term;
    con::attach(term);
    con::clrscr();
    con::cprintf("Before the crash");
    con::getch();
    if (argc > 1 && std::strcmp(argv[1], "abort") == 0) std::abort();
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}
