// Keys typed ahead on the real terminal: a key typed while the Informations box is still
// opening (the program pausing between its steps) is kept and answers the box's wait once
// the box is up, so the box goes without another key.
#include <gtest/gtest.h>

#include <string>

#include "karvex_pty.h"

namespace {

// The box's top edge as it stands while it opens: 22 lines between its corners (the frame
// and the menu box have other widths).
std::string info_box_edge() {
    std::string s = "\u250C";
    for (int i = 0; i < 22; ++i) s += "\u2500";
    return s + "\u2510";
}

TEST(Typeahead, KeyTypedDuringTheInformationBoxAnimationAnswersItsWait) {
    pty::TempDir dir;
    pty::Options opt;
    opt.dir = dir.path();
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started());
    k.choose(5);
    // The first step is on the screen: the program is in its first pause of 166 ms.
    ASSERT_TRUE(k.shows(info_box_edge(), 5000)) << k.vt.text();
    k.p.send("x");
    ASSERT_TRUE(k.p.wait_output("Marlovin  University", 5000)) << "the box never finished opening";
    // The box's wait is answered: the frame is drawn again over the box.
    EXPECT_TRUE(k.p.wait_until([&] { return !k.vt.contains("Of Second Semester"); }, 5000))
        << "the key typed during the pauses was lost; the box still waits:\n" << k.vt.text();
}

} // namespace
