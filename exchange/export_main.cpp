// karvex-export: every entry of the directory, in file order, as vCard 4.0, CSV, an abook
// address book or tab-separated text, in UTF-8.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli.h"
#include "directory.h"
#include "export.h"
#include "osfile.h"

namespace {

using namespace exchange;
namespace fs = std::filesystem;

void help() {
    std::printf(
        "Usage: %s [OPTION]... [OUTPUT]\n"
        "Write every entry of the Karvex directory, in file order, to OUTPUT (standard\n"
        "output when OUTPUT is missing or -), in UTF-8.\n"
        "\n"
        "  --format=FORMAT  vcard (vCard 4.0), csv (RFC 4180, with a header row), abook\n"
        "                     (abook's address-book file) or text (one entry a line,\n"
        "                     fields separated by tabs); the default is taken from\n"
        "                     OUTPUT's extension (.vcf, .csv, .abook, .txt or .tsv),\n"
        "                     else vcard\n"
        "  --file=PATH      the directory file to read (default ./%s)\n"
        "      --help       display this help and exit\n"
        "      --version    output version information and exit\n"
        "\n"
        "Entries are read as Karvex's View and Find read them; a torn last entry is left\n"
        "out. Code page 437 bytes become their characters; a control byte becomes U+FFFD.\n"
        "Exit status is 0 on success, 1 when the directory cannot be read or the output\n"
        "cannot be written, 2 for a wrong option.\n",
        cli::prog, dat_file);
}

ExportFormat format_of(const std::string& output) {
    const std::string ext = cli::lower_extension(output);
    if (ext == ".csv") return ExportFormat::csv;
    if (ext == ".abook") return ExportFormat::abook;
    if (ext == ".txt" || ext == ".tsv") return ExportFormat::text;
    return ExportFormat::vcard;
}

// Why path cannot be read as the directory.
std::string open_failure(const char* path, int err) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return "No such file or directory";
    if (!fs::is_regular_file(st)) return "not an ordinary file";
    return err ? std::strerror(err) : "cannot be read";
}

} // namespace

int main(int argc, char** argv) {
    cli::prog = "karvex-export";
    std::string file = dat_file, output, format_name;
    bool have_output = false, have_format = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        std::string v;
        if (!options_done && a == "--") {
            options_done = true;
        } else if (!options_done && a == "--help") {
            help();
            return cli::ok;
        } else if (!options_done && a == "--version") {
            cli::version();
            return cli::ok;
        } else if (!options_done && cli::option_value(a, "--format", i, argc, argv, v)) {
            format_name = v;
            have_format = true;
        } else if (!options_done && cli::option_value(a, "--file", i, argc, argv, v)) {
            file = v;
        } else if (!options_done && a.size() > 1 && a[0] == '-') {
            cli::usage_error("unrecognized option '" + std::string(a) + "'");
        } else if (!have_output) {
            output = std::string(a);
            have_output = true;
        } else {
            cli::usage_error("extra operand '" + std::string(a) + "'");
        }
    }
    ExportFormat format = ExportFormat::vcard;
    if (have_format) {
        if (!parse_export_format(format_name, format))
            cli::usage_error("unknown format '" + format_name + "' (vcard, csv, abook or text)");
    } else if (have_output) {
        format = format_of(output);
    }

    DirectoryReader dir;
    errno = 0;
    if (!dir.open(file.c_str())) {
        cli::say(file + ": " + open_failure(file.c_str(), errno));
        return cli::bad_data;
    }

    // Into a new file beside OUTPUT, put in its place when complete, so that a failed
    // export leaves OUTPUT as it was; a device or FIFO is written to directly.
    std::FILE* out = stdout;
    std::string temp;
    const bool to_stdout = !have_output || output == "-";
    if (to_stdout) {
        os_binary_stdout();
    } else {
        std::error_code ec;
        const fs::file_status st = fs::status(output, ec);
        const bool in_place = fs::exists(st) && !fs::is_regular_file(st);
        temp = in_place ? output : output + ".karvex-export-tmp";
        out = std::fopen(temp.c_str(), "wb");
        if (!out) {
            cli::say(output + ": " + std::strerror(errno));
            return cli::bad_data;
        }
        if (in_place) temp.clear();
    }

    bool ok;
    std::uint64_t count = 0;
    std::size_t torn = 0;
    {
        Sink sink(out);
        Exporter exporter(format, sink);
        cli::Progress progress("entries");
        exporter.begin();
        while (const peop* e = dir.next()) {
            exporter.entry(*e);
            progress.tick(++count);
        }
        exporter.end();
        torn = dir.torn();
        ok = sink.flush();
        progress.done();
    }
    const int write_errno = errno;
    if (out == stdout) ok = std::fflush(stdout) == 0 && ok;
    else ok = std::fclose(out) == 0 && ok;
    const std::string shown = to_stdout ? "standard output" : output;
    if (!ok) {
        cli::say(shown + ": write error: " + std::strerror(write_errno ? write_errno : errno));
        if (!temp.empty()) std::remove(temp.c_str());
        return cli::bad_data;
    }
    if (!temp.empty()) {
        std::error_code ec;
        fs::rename(temp, output, ec);
        if (ec) {
            cli::say(output + ": " + ec.message());
            std::remove(temp.c_str());
            return cli::bad_data;
        }
    }
    if (torn)
        cli::say(file + ": the last " + std::to_string(torn) + " characters are a torn entry and were left out");
    return cli::ok;
}
