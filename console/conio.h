// The console services the program is written against: colour text output, keys, line
// input and plain output on one screen and one cursor. They live in namespace con, since
// the standard library owns puts, printf and gets.
#pragma once
#include <cstddef>

#include "backend.h"
#include "screen.h"

namespace con {

// Ctrl-C typed in a line read: the program ends, its terminal restored first.
struct Interrupted {};

// Starts the console afresh on backend b: a new model (light grey on black, cursor home),
// input not ended. b must outlive its use.
void attach(Backend& b);
Screen& screen();

void textcolor(int c);
void textbackground(int c);
void gotoxy(int x, int y);
void clrscr();

// Console writes in the current attribute.
int cprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int putch(int c);

// One key code, without echo; an extended key gives 0 and then its scan code. A pasted
// text is no key: it is dropped with one bell.
int getch();
// Pause of ms milliseconds; keys typed meanwhile stay queued.
void delay(unsigned ms);

// Plain output: the text takes the colours already in the cells.
int puts(const char* s);
int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Line input into buf, which holds cap bytes: at most cap - 1 characters, then a NUL.
// Characters beyond that, and control keys, are refused with the bell. Echoed as plain
// output, Backspace edits, Enter (or Ctrl-J) ends the line. Ctrl-Z drops the line, its echo
// taken back, and ends input: from then on it returns nullptr at once and leaves buf as it
// was. Ctrl-C throws Interrupted. A pasted text only fills the line (up to its first line
// end); what does not fit is refused with one bell.
char* gets(char* buf, std::size_t cap);

// Shows the model now: before every wait, and once at the end of the run (main, before the
// farewell).
void present();
// Between the steps of work that waits for something other than a key: shows the model and
// looks at the terminal (a resize drawn, a hangup noticed) without reading keys. Throws
// InputClosed when the terminal is gone.
void busy();

} // namespace con
