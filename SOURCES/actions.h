// What KARVEX.cpp offers: the store of entries, the menu's actions, and the
// program's main body (run by main.cpp on the terminal, by tests on a scripted console).
#pragma once
#include <cstddef>
#include <cstdlib>

#include "record.h"
#include "textfile.h"

inline constexpr const char home_page[] = "www.karvex.example";
static_assert(sizeof(home_page) - 1 <= 20, "the home page fits the information box");

extern peop lud;         // the one record buffer
extern TextFile kovecz;  // the directory file, open only inside an action

void add_user();
void find_user();
void read_baza();
void my_inform();

// Where the start-up reserve comes from (tests pass one that fails); freed with std::free.
using Allocator = void* (*)(std::size_t);

// Start-up, the menu loop and the exit sequence; the exit status.
int karvex_main(Allocator reserve_alloc = std::malloc);
