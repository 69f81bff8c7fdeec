// Karvex's entry point: takes over the terminal (on Windows the console), runs the program
// on it, and gives it back on every way out.
#include <csignal>

#include "KARVEX.h"
#include "conio.h"
#include "platform.h"

int main() {
#ifdef SIGXFSZ
    // A file size limit must give a failed write (reported), not a killed program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    con::PlatformConsole term;
    con::attach(term);
    int status;
    try {
        status = karvex_main();
    } catch (const con::Interrupted&) {
        // Ctrl-C in a line read ends the program as an interrupt does.
        term.restore();
#ifdef _WIN32
        return static_cast<int>(0xC000013A);  // STATUS_CONTROL_C_EXIT, as Windows ends it
#else
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return 130;
#endif
    } catch (const con::InputClosed&) {
        term.restore();
        return 1;
    }
    con::present();
    term.finish(con::screen().frame());
    return status;
}
