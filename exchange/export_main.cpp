// karvex-export: every entry of the directory, in file order, as vCard 4.0, CSV, an abook
// address book or tab-separated text, in UTF-8.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "directory.h"
#include "export.h"
#include "osfile.h"
#include "vdir.h"

namespace {

using namespace exchange;
namespace fs = std::filesystem;

struct Settings {
    std::string file = dat_file;
    std::optional<Format> format;
    std::optional<std::string> output;  // none, or "-": standard output
    bool force = false;

    bool to_stdout() const { return !output || *output == "-"; }
    // --format, else a vdir for a folder, else the one OUTPUT's name tells, else vCard.
    Format format_to_write() const {
        if (format) return *format;
        std::error_code ec;
        if (output && *output != "-" && (fs::is_directory(*output, ec) || output->back() == '/')) return Format::vdir;
        const FormatRow* row = output ? format_of_path(*output, Direction::write) : nullptr;
        return row ? row->format : Format::vcard;
    }
};

Settings read_command_line(int argc, char** argv) {
    const cli::Command command{
        "karvex-export", "[OUTPUT]",
        "Write every entry of the Karvex directory, in file order, to OUTPUT (standard\n"
        "output when OUTPUT is missing or -), in UTF-8.\n",
        "Entries are read as Karvex's View and Find read them; a torn last entry is left\n"
        "out. Code page 437 bytes become their characters; a control byte becomes U+FFFD.\n"
        "Exit status is 0 on success, 1 when the directory cannot be read or the output\n"
        "cannot be written, 2 for a wrong option.\n",
        Direction::write};
    Settings s;
    const std::vector<cli::Option> options{
        cli::format_option(Direction::write,
                           "the format to write (below); without it, the one OUTPUT's name tells, else vcard",
                           s.format),
        cli::text("file", "PATH", "the directory file to read (default ./" + std::string(dat_file) + ")", s.file),
        cli::flag("force",
                  "replace an OUTPUT that exists (through a symbolic link, its target, keeping its mode), or write "
                  "into a vdir folder that holds files; never the directory file itself",
                  s.force),
    };
    const std::vector<std::string> operands = cli::parse_command_line(command, options, argc, argv);
    if (operands.size() > 1) cli::usage_error("extra operand '" + operands[1] + "'");
    if (!operands.empty()) s.output = operands[0];
    return s;
}

// Why path cannot be read as the directory.
std::string open_failure(const std::string& path, int err) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return "No such file or directory";
    if (!fs::is_regular_file(st)) return "not an ordinary file";
    return err ? std::strerror(err) : "cannot be read";
}

// Where the entries go: standard output, OUTPUT itself when it is a device or a FIFO, or
// else a new file beside OUTPUT, put in its place when complete, so that a failed export
// leaves OUTPUT as it was.
struct Output {
    std::FILE* f = nullptr;  // standard output, a device or a FIFO
    OsFile file;             // else the new file beside OUTPUT's target
    std::string shown;       // its name in messages
    std::string temp;        // the new file's name; "" when written directly
    std::string target;      // what the new file replaces: OUTPUT, or the file a link leads to
};

// Whether OUTPUT may be written (the directory itself never is: is_the_directory): an
// existing file only with --force. Says why not.
bool may_write(const Settings& s) {
    if (s.to_stdout()) return true;
    const std::string& path = *s.output;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (s.format_to_write() == Format::vdir) {
        if (fs::exists(st) && !fs::is_directory(st)) {
            cli::say(path + ": not a folder (a vdir is one)");
            return false;
        }
        if (fs::is_directory(st) && !fs::is_empty(path, ec) && !s.force) {
            cli::say(path + ": the folder holds files already; --force writes the entries' cards into it");
            return false;
        }
        return true;
    }
    if (fs::is_directory(st)) {
        cli::say(path + ": Is a directory (--format=vdir writes one card a file into a folder)");
        return false;
    }
    if (fs::is_regular_file(st) && !s.force) {
        cli::say(path + ": File exists; --force replaces it");
        return false;
    }
    // A file of several names (hard links): the new file put in its place would have one.
    if (fs::is_regular_file(st) && fs::hard_link_count(path, ec) > 1) {
        cli::say(path + ": has other names (hard links), which a new file in its place would not have; "
                        "nothing written");
        return false;
    }
    return true;
}

bool open_output(const Settings& s, Output& out) {
    if (s.to_stdout()) {
        os_binary_stdout();
        out.f = stdout;
        out.shown = "standard output";
        return true;
    }
    const std::string& path = *s.output;
    out.shown = path;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) {  // a device or a FIFO: written as it is
        out.f = std::fopen(path.c_str(), "wb");
        if (!out.f) cli::say(path + ": " + std::strerror(errno));
        return out.f != nullptr;
    }
    // A new file beside the one it replaces (in the folder of a link's target), of a name
    // of this run's own, with the old file's mode and owner; removed when a signal ends the
    // export.
    out.target = os_link_target(path);
    char unique[20];
    std::snprintf(unique, sizeof unique, "%016llx", static_cast<unsigned long long>(os_unique()));
    out.temp = out.target + ".karvex-export-" + unique;
    OsFile old;
    os_remove_new_file_on_signals();
    const bool beside = fs::exists(st) && old.open_read(out.target.c_str());
    errno = 0;
    const bool made = os_whole_step([&] {
        if (!(beside ? out.file.create_beside(out.temp.c_str(), old) : out.file.open_append(out.temp.c_str())))
            return false;
        os_note_new_file(out.temp.c_str());
        return true;
    });
    if (!made) {
        cli::say(path + ": " + std::strerror(errno ? errno : EIO));
        return false;
    }
    return true;
}

// Every entry of the directory through the format's writer into out; false when a write
// failed (write_errno says why). torn: the characters of a torn last entry.
bool write_entries(DirectoryReader& dir, Format format, Output& out, std::size_t& torn, int& write_errno) {
    cli::Progress progress("entries");
    const auto tick = [&](std::uint64_t n) { progress.tick(n); };
    const WriteOut to_file = [&out](const char* data, std::size_t n, int& e) {
        while (n > 0) {
            errno = 0;
            const std::ptrdiff_t w = out.file.write(data, n);
            if (w <= 0) {
                e = errno ? errno : EIO;
                return false;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        out.file.start_writeback();  // so that the sync at the end waits for less
        return true;
    };
    const bool ok = out.f ? export_entries(dir, format, out.f, write_errno, tick)
                          : export_entries(dir, format, to_file, write_errno, tick);
    torn = dir.torn();
    progress.done();
    return ok;
}

// Closes the output and puts the new file in OUTPUT's place; on any failure (written
// false included, with write_errno) says why and removes the new file.
bool finish_output(Output& out, bool written, int write_errno, const Settings& s) {
    errno = 0;
    const bool closed = !out.f ? out.file.sync() : out.f == stdout ? std::fflush(stdout) == 0 : std::fclose(out.f) == 0;
    const int close_errno = errno;
    auto drop = [&] {
        out.file.close();
        if (out.temp.empty()) return;
        os_remove(out.temp.c_str());
        os_note_new_file(nullptr);
    };
    if (!written || !closed) {
        const int why = !written && write_errno ? write_errno : close_errno ? close_errno : EIO;
        cli::say(out.shown + ": write error: " + std::strerror(why));
        drop();
        return false;
    }
    if (out.temp.empty()) return true;
    // Put in place with one rename (while it is open: an empty new file is not taken for
    // one that nothing was written to), the folder synced: OUTPUT is the old file or the new.
    errno = 0;
    if (!os_replace(out.temp.c_str(), out.target.c_str())) {
        cli::say(*s.output + ": " + std::strerror(errno ? errno : EIO));
        drop();
        return false;
    }
    out.file.close();
    os_note_new_file(nullptr);
    os_sync_folder_of(out.target);
    return true;
}

// Whether the output is the directory itself, which would be written while it is read (as
// cat refuses an input that is its output), or replaced by the export: said.
bool is_the_directory(const Settings& s) {
    const bool same = s.to_stdout() ? os_stream_is_file(1, s.file.c_str()) : os_same_file(s.output->c_str(), s.file.c_str());
    if (same) cli::say((s.to_stdout() ? std::string("standard output") : *s.output) + ": is the directory file " + s.file +
                       " itself; nothing written");
    return same;
}

// One card a file into the folder OUTPUT.
int write_vdir(DirectoryReader& dir, const Settings& s) {
    if (s.to_stdout()) {
        cli::say("a vdir is a folder: give it as OUTPUT");
        return cli::bad_usage;
    }
    VdirWriter w;
    std::string why;
    if (!w.open(*s.output, why)) {
        cli::say(*s.output + ": " + why);
        return cli::bad_data;
    }
    cli::Progress progress("entries");
    std::uint64_t count = 0;
    while (const peop* e = dir.next()) {
        if (!w.entry(*e, why)) {
            progress.done();
            cli::say(why);
            return cli::bad_data;
        }
        progress.tick(++count);
    }
    progress.done();
    if (dir.torn())
        cli::say(s.file + ": the last " + std::to_string(dir.torn()) + " characters are a torn entry and were left out");
    return cli::ok;
}

} // namespace

int main(int argc, char** argv) {
    const Settings s = read_command_line(argc, argv);
    if (is_the_directory(s)) return cli::bad_data;
    DirectoryReader dir;
    errno = 0;
    if (!dir.open(s.file.c_str())) {
        cli::say(s.file + ": " + open_failure(s.file, errno));
        return cli::bad_data;
    }
    if (!may_write(s)) return cli::bad_data;
    if (s.format_to_write() == Format::vdir) return write_vdir(dir, s);
    Output out;
    if (!open_output(s, out)) return cli::bad_data;
    std::size_t torn = 0;
    int write_errno = 0;
    const bool written = write_entries(dir, s.format_to_write(), out, torn, write_errno);
    if (!finish_output(out, written, write_errno, s)) return cli::bad_data;
    if (torn)
        cli::say(s.file + ": the last " + std::to_string(torn) + " characters are a torn entry and were left out");
    return cli::ok;
}
