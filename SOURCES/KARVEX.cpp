// Karvex: the menu loop, the actions on the directory file and the store they share.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "KARVEX.h"

peop lud{};
TextFile kovecz;

namespace {

// One line edited into a field: what was typed, zero-filled behind its terminator, so no
// earlier text is kept in the field. False once input has ended.
template <std::size_t N>
bool read_field(char (&field)[N]) {
    char typed[N] = {};
    if (!con::gets(typed, N)) return false;
    std::memcpy(field, typed, N);
    return true;
}

// A field's text: up to its terminator, never past the field.
template <std::size_t N>
int len(const char (&field)[N]) {
    return static_cast<int>(strnlen(field, N));
}

} // namespace

void add_user() {
    if (!kovecz.open_append(dat_file)) {
        con::puts("\nError Creating or Opening File!\a");
        return;
    }
    // Closed on every way out, Ctrl-C and a hangup too: a file this Add created and added
    // nothing to goes again.
    struct Closing {
        ~Closing() { kovecz.close(); }
    } closing;
    background();
    cwrite_xy("Enter Name  - ", 3, 20, 7);
    bool typed = read_field(lud.name);
    cwrite_xy("Enter Phone - ", 3, 20, 8);
    typed = typed && read_field(lud.tele);
    cwrite_xy("Enter Adres - ", 3, 20, 9);
    typed = typed && read_field(lud.adre);
    if (!typed) {
        con::puts("\nInput has Ended, Nothing Added!\a");
        return;
    }

    char entry[entry_chars];
    std::memcpy(entry, &lud, sizeof(peop));
    entry[sizeof(peop)] = '\n';
    // Waiting for another writer's lock, the screen is kept and a hangup ends the program.
    if (!kovecz.write_entry(entry, sizeof entry, [] { con::busy(); })) {
        con::puts("\nError Writing File, Nothing Added!\a");
        return;
    }

    con::clrscr();
    background();
    cwrite_xy("Added ", 4, 3, 23);
    con::textcolor(14);
    con::cprintf("%.*s ", len(lud.name), lud.name);
    con::textcolor(4);
    con::cprintf("phone number ");
    con::textcolor(14);
    con::cprintf("%.*s ", len(lud.tele), lud.tele);
    con::textcolor(4);
    con::cprintf("Addres ");
    con::textcolor(14);
    con::cprintf("%.*s", len(lud.adre), lud.adre);
}

void find_user() {
    if (!kovecz.open_read(dat_file)) {
        con::puts("\nError Opening/Reading File!\a");
        return;
    }
    kovecz.rewind();
    con::textbackground(0);
    con::textcolor(15);
    con::clrscr();
    con::printf("Name for Seeking: ");
    char myname[15] = {};
    bool found = false;
    if (con::gets(myname, sizeof myname)) {
        // Entries are pieces of 68 characters, the 68th (the line end) dropped; each goes
        // into lud, and a shorter rest at the end into the start of lud. A name is equal
        // as a text: every byte up to and including the terminator.
        std::uint8_t piece[entry_chars];
        std::memcpy(piece, &lud, sizeof(peop));
        found = kovecz.find_piece(piece, sizeof piece, reinterpret_cast<const std::uint8_t*>(myname),
                                  std::strlen(myname) + 1);
        std::memcpy(&lud, piece, sizeof(peop));
    }
    if (found) {
        con::textcolor(3);
        con::puts("\n\nUser Found:\n");
        con::cprintf("Name  : %.*s\n\r", len(lud.name), lud.name);
        con::cprintf("Phone : %.*s\n\r", len(lud.tele), lud.tele);
        con::cprintf("Adres : %.*s\n\r", len(lud.adre), lud.adre);
    } else {
        con::textcolor(11);
        con::cprintf("Name not Found in Base!\n\r\a");
    }
    con::puts("\n\n\n\nPress any key to continue...");
    con::getch();
    con::clrscr();
    background();
    kovecz.close();
}

void read_baza() {
    if (!kovecz.open_read(dat_file)) {
        con::puts("\nError Reading/Opening File!\a");
        return;
    }
    con::textbackground(0);
    con::clrscr();
    kovecz.rewind();
    cwrite_xy("Phones in DataBase:\n\r", 15, 30, 1);
    con::textcolor(3);
    int i = 0;
    for (int c; (c = kovecz.getc()) != -1;) {
        if (c == '\n') {
            con::putch('\r');
            ++i;
        }
        if (i == 22) {
            con::puts("\nPress any key to continue...");
            con::getch();
            con::getch();
            i = 0;
        }
        con::putch(c);
    }
    con::getch();
    con::clrscr();
    background();
    kovecz.close();
}

void my_inform() {
    static constexpr auto top = box::row<24>(box::tl, box::hz, box::tr);
    static constexpr auto body = box::row<24>(box::vt, ' ', box::vt);
    static constexpr auto bottom = box::row<24>(box::bl, box::hz, box::br);

    con::textbackground(1);
    for (int y = 13, x = 14; y > 8; --y, ++x) {
        cwrite_xy(top.data(), 10, 28, y);
        cwrite_xy(body.data(), 10, 28, y + 1);
        cwrite_xy(body.data(), 10, 28, x - 1);
        cwrite_xy(bottom.data(), 10, 28, x);
        con::delay(166);
    }
    cwrite_xy("This is my Project", 7, 31, 10);
    cwrite_xy("Of Second Semester", 7, 31, 11);
    cwrite_xy("Technical College of", 12, 30, 13);
    cwrite_xy("Marlovin  University", 13, 30, 14);
    cwrite_xy("Welcome to HomePage:", 14, 30, 16);
    cwrite_xy(home_page, 255, 30, 17);
    con::getch();
    background();
}

namespace {

struct MenuItem {
    const char* highlight;
    void (*action)();  // nullptr: Exit
};

constexpr MenuItem menu_items[5] = {
    {"--->Exit<---", nullptr},
    {"Add    Phone", add_user},
    {"Find   Phone", find_user},
    {"View  Phones", read_baza},
    {"Informations", my_inform},
};

} // namespace

int karvex_main(Allocator reserve_alloc) {
    int poz = 1;
    int key = 0;

    con::clrscr();
    // The start-up reserve: nothing is kept in it, it only proves the memory is there.
    std::unique_ptr<void, void (*)(void*)> str(reserve_alloc(400), std::free);
    if (!str) {
        con::puts("Error Allocating Memory!\a");
        return 1;
    }
    background();
    menu();

    for (;;) {
        if (key == 72) --poz;
        if (key == 80) ++poz;
        if (poz > 5) poz = 1;
        if (poz < 1) poz = 5;
        menu();
        con::textbackground(11);
        const MenuItem& item = menu_items[poz - 1];
        cwrite_xy(item.highlight, 14, 34, poz + 9);
        if (key == 13) {
            if (!item.action) break;
            item.action();
        }
        key = con::getch();
    }

    con::textbackground(0);
    con::clrscr();
    con::puts("Thanx you for Using this Cool Programm!");
    con::printf("Welcome to %s\n", home_page);
    str.reset();
    return 0;
}
