// The raw peer of the start and menu benchmarks: the least a program can do to show the
// same screen. It puts the terminal in raw mode, writes the bytes of FIRST with one write(),
// and for each read of keys writes the bytes of MOVE with one write(); Enter ends it.
//   rawpeer FIRST MOVE
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& s) {
    for (std::size_t done = 0; done < s.size();) {
        ssize_t w = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string first = slurp(argv[1]), move = slurp(argv[2]);
    struct termios saved, raw;
    const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    put(first);
    char keys[256];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
        if (n <= 0 || std::memchr(keys, '\r', static_cast<std::size_t>(n))) break;
        put(move);
    }
    put("\x1b[?1049l");
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return 0;
}
