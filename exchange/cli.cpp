// Messages, options and the progress line of the companion commands.
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "osfile.h"

#ifndef KARVEX_VERSION
#define KARVEX_VERSION "0.95"
#endif

namespace exchange::cli {

const char* const karvex_version = KARVEX_VERSION;

std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

const char* prog = "karvex";

void say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", prog, text.c_str()); }

void usage_error(const std::string& text) {
    say(text);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", prog);
    std::exit(bad_usage);
}

void version() {
    std::printf("%s (Karvex) %s\n", prog, karvex_version);
    std::printf("This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n");
}

bool option_value(std::string_view arg, std::string_view name, int& i, int argc, char** argv, std::string& value) {
    if (arg == name) {
        if (i + 1 >= argc) usage_error("option '" + std::string(name) + "' requires an argument");
        value = argv[++i];
        return true;
    }
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

Progress::Progress(const char* what) : on_(os_is_terminal(2)), what_(what), last_(std::chrono::steady_clock::now()) {}

void Progress::show(std::uint64_t count) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    std::fprintf(stderr, "\r%s: %llu %s", prog, static_cast<unsigned long long>(count), what_);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::done() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", 60, "");
    std::fflush(stderr);
    shown_ = false;
}

} // namespace exchange::cli
