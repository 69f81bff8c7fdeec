// Karvex's entry point: takes over the terminal, runs the program on it, and gives the
// terminal back on every way out.
#include <csignal>

#include "KARVEX.h"
#include "conio.h"
#include "terminal.h"

int main() {
    // A file size limit must give a failed write (reported), not a killed program.
    std::signal(SIGXFSZ, SIG_IGN);

    con::Terminal term;
    con::attach(term);
    int status;
    try {
        status = karvex_main();
    } catch (const con::Interrupted&) {
        // Ctrl-C in a line read ends the program as an interrupt does.
        term.restore();
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return 130;
    } catch (const con::InputClosed&) {
        term.restore();
        return 1;
    }
    con::present();
    term.finish(con::screen().frame());
    return status;
}
