// karvex-edit: the directory in the user's own editor, one entry a line, written back whole
// through the store's rewrite once every changed line is an entry Add could have written;
// or, with --dedupe, without an editor, every entry that repeats an earlier one removed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "edit.h"
#include "editor.h"
#include "edittext.h"
#include "osfile.h"
#include "record.h"
#include "writer.h"

namespace {

using namespace exchange;
using namespace exchange::edit;
namespace fs = std::filesystem;

struct Settings {
    std::string file = dat_file;
    bool dedupe = false;
};

Settings read_command_line(int argc, char** argv) {
    const cli::Command command{
        "karvex-edit", "",
        "Open the Karvex directory in your editor ($VISUAL, else $EDITOR, else " + std::string(default_editor) +
            ")\n"
            "as text, one entry a line: change, remove, reorder and add lines, save and\n"
            "quit, and the directory is written anew as the text says. Every changed line\n"
            "is checked as karvex-import checks a contact; an entry whose line is left as\n"
            "it is keeps its bytes.\n",
        "The previous file is kept as FILE~. Exit status is 0 when the directory was\n"
        "written or nothing was changed, 1 when the text had problems and was left, the\n"
        "editor failed or the directory could not be written (nothing was written then),\n"
        "2 for a wrong option.\n",
        std::nullopt};
    Settings s;
    const std::vector<cli::Option> options{
        cli::text("file", "PATH", "the directory file to edit (default ./" + std::string(dat_file) + ")", s.file),
        cli::flag("dedupe",
                  "without an editor: remove every entry that repeats an earlier one exactly (name, phone and "
                  "address), keeping the first, and say how many",
                  s.dedupe),
    };
    const std::vector<std::string> operands = cli::parse_command_line(command, options, argc, argv);
    if (!operands.empty()) cli::usage_error("extra operand '" + operands[0] + "'");
    return s;
}

std::string count(std::uint64_t n, const char* one, const char* more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
}

// The text's lines go out through one large buffer.
class TextOut {
public:
    explicit TextOut(std::FILE* f) : f_(f) {}
    void line(std::string_view s) {
        buf_.append(s).append(text_line_end);
        if (buf_.size() >= 1 << 20) flush();
    }
    // Lines of text as they stand.
    void lines(std::string_view text) {
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t nl = std::min(text.find('\n', at), text.size());
            line(text.substr(at, nl - at));
            at = nl + 1;
        }
    }
    // A paragraph as comment lines of at most 79 columns.
    void comment(std::string_view text) {
        std::string l = "#";
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find(' ', at), text.size());
            const std::string_view word = text.substr(at, end - at);
            if (l.size() > 1 && l.size() + 1 + word.size() > 79) {
                line(l);
                l = "#";
            }
            l.append(" ").append(word);
            at = end + 1;
        }
        line(l);
    }
    bool flush() {
        if (ok_ && !buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) ok_ = false;
        buf_.clear();
        return ok_;
    }
    bool close() {
        const bool flushed = flush();
        return std::fclose(f_) == 0 && flushed;
    }

private:
    std::FILE* f_;
    std::string buf_;
    bool ok_ = true;
};

// What the snapshot holds behind its entries, said in the text and after the write.
std::string behind_entries(const Snapshot& s, const std::string& file) {
    std::string said;
    if (const std::uint64_t rest = s.data_end() - s.entries_end(); rest > 0)
        said += "Behind the last entry, " + file + " holds " + count(rest, "byte", "bytes") +
                " that are no whole entry (the start of one that a writer left unfinished?); they are kept as they "
                "are, behind the entries.\n";
    if (s.data_behind_mark())
        said += "A Ctrl-Z at byte " + std::to_string(s.data_end() + 1) + " ends the data; the " +
                count(s.size() - s.data_end() - 1, "byte", "bytes") +
                " behind it, which Find and View never show, are kept as they are (man karvex, COMPATIBILITY).\n";
    else if (s.has_mark())
        said += file + " ends in a Ctrl-Z end mark, which it keeps.\n";
    return said;
}

// The directory as text in a new private file; false (said) when it cannot be.
bool write_text(const Settings& s, Snapshot& snap, fs::path& text) {
    std::string why;
    std::FILE* f = private_text_file(text, why);
    if (!f) {
        cli::say(why);
        return false;
    }
    TextOut out(f);
    out.lines(header(s.file));
    std::string line;
    const bool loaded = snap.load(
        s.file,
        [&](const peop& e) {
            line.clear();
            const std::uint64_t key = render(e, line);
            out.line(line);
            return key;
        },
        why);
    if (loaded) {
        if (const std::string behind = behind_entries(snap, s.file); !behind.empty()) {
            out.line("#");
            for (std::size_t at = 0; at < behind.size();) {
                const std::size_t nl = behind.find('\n', at);
                out.comment(std::string_view(behind).substr(at, nl - at));
                at = nl + 1;
            }
        }
    }
    const bool written = out.close();
    if (!loaded) cli::say(s.file + ": " + why);
    else if (!written) cli::say(text.string() + ": write error: " + std::strerror(errno));
    if (!loaded || !written) {
        std::error_code ec;
        fs::remove(text, ec);
        return false;
    }
    return true;
}

// When and how large a file was last written: a text whose stamp changed was saved.
struct Stamp {
    fs::file_time_type time{};
    std::uintmax_t size = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};
Stamp stamp_of(const fs::path& p) {
    std::error_code ec;
    Stamp s{fs::last_write_time(p, ec), 0};
    s.size = fs::file_size(p, ec);
    return s;
}

// Whether the edited text asks for anything but the directory as it is: a line that is not
// the next entry's, or entries left over. Read up to the first such line only; a text that
// cannot be read differs (the write-back says why).
bool text_differs(const Snapshot& snap, const fs::path& text) {
    std::FILE* f = open_file(text, "rb");
    if (!f) return true;
    TextPass pass(snap, f);
    Step step;
    std::uint64_t expected = 0;
    bool differs = false;
    while (!differs && pass.next(step)) {
        if (step.kind == Step::Kind::comment) continue;
        differs = step.kind != Step::Kind::keep || step.entry != expected++;
    }
    differs = differs || pass.failed() || expected != snap.entries();
    std::fclose(f);
    return differs;
}

constexpr std::uint64_t shown_bound = 100;

std::string where(long line) { return "line " + std::to_string(line); }

// The text given back with each problem marked on a comment line above its line (the marks
// of an earlier look taken away). False (said) when it cannot be.
bool mark_problems(const Snapshot& snap, const fs::path& text) {
    std::FILE* in = open_file(text, "rb");
    fs::path marked = text;
    marked += ".new";
    std::FILE* out = in ? open_file(marked, "wb") : nullptr;
    if (!out) {
        cli::say(text.string() + ": " + std::strerror(errno));
        if (in) std::fclose(in);
        return false;
    }
    TextOut o(out);
    TextPass pass(snap, in);
    Step step;
    while (pass.next(step)) {
        if (step.kind == Step::Kind::comment && pass.is_mark()) continue;
        if (step.kind == Step::Kind::problem)
            for (const Problem& p : step.problems) o.line(std::string(mark) + "the line below: " + p.what);
        o.line(pass.text());
    }
    const bool read = !pass.failed();
    std::fclose(in);
    std::error_code ec;
    if (!o.close() || !read) {
        cli::say(text.string() + ": the problems could not be marked in it");
        fs::remove(marked, ec);
        return false;
    }
    fs::rename(marked, text, ec);
    if (ec) {
        cli::say(text.string() + ": " + ec.message());
        fs::remove(marked, ec);
        return false;
    }
    return true;
}

// Asks what to do about the problems: true to edit again. End of input is a no.
bool edit_again() {
    for (;;) {
        std::fprintf(stderr, "%s: edit again with the problems marked (e), or quit (q)? [e] ", cli::prog);
        std::fflush(stderr);
        char answer[64];
        const bool got = std::fgets(answer, sizeof answer, stdin) != nullptr;
        if (!got || !os_is_terminal(0)) std::fputc('\n', stderr);  // the answer did not end the line
        if (!got) return false;
        std::string a(answer);
        while (!a.empty() && (a.back() == '\n' || a.back() == '\r' || a.back() == ' ')) a.pop_back();
        if (a.empty() || a == "e" || a == "E" || a == "edit") return true;
        if (a == "q" || a == "Q" || a == "quit") return false;
    }
}

// The command that puts the previous file back, its names quoted where the shell needs it.
std::string go_back(const std::string& backup, const std::string& file) {
#ifdef _WIN32
    auto word = [](const std::string& w) { return w.find_first_of(" &()^;,") == std::string::npos ? w : "\"" + w + "\""; };
    return "move /y " + word(backup) + " " + word(file);
#else
    auto word = [](const std::string& w) {
        if (!w.empty() && w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/~+-,:@") ==
                              std::string::npos && w[0] != '~' && w[0] != '-')
            return w;
        std::string q = "'";
        for (const char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    return "mv " + word(backup) + " " + word(file);
#endif
}

// Says what the write-back did.
void report_written(const Settings& s, const Snapshot& snap, const WriteBack& wb, const std::string& what) {
    cli::say(s.file + ": " + what);
    if (wb.meanwhile)
        cli::say(count(wb.meanwhile, "entry", "entries") + " that another writer added while you edited " +
                 (wb.meanwhile == 1 ? "is" : "are") + " kept, behind yours");
    if (const std::string behind = behind_entries(snap, s.file); !behind.empty() && snap.data_end() > snap.entries_end())
        cli::say(behind.substr(0, behind.find('\n')));
    if (!wb.backup.empty()) {
        cli::say("the previous file is kept as " + wb.backup);
        cli::say("to go back to it: " + go_back(wb.backup, os_link_target(s.file)));
    }
}

// Says why the write-back failed; the text stays where it is when there is one.
void report_failed(const Settings& s, const WriteBack& wb, const fs::path* text) {
    cli::say(s.file + ": " + wb.why + "; nothing written");
    if (text) cli::say("your text is kept in " + text->string());
}

std::string changes(const Matcher::Counts& c) {
    std::vector<std::string> parts;
    if (c.changed) parts.push_back(count(c.changed, "entry changed", "entries changed"));
    if (c.added) parts.push_back(count(c.added, "added", "added"));
    if (c.removed) parts.push_back(count(c.removed, "removed", "removed"));
    parts.push_back(count(c.kept, "entry", "entries") + " as " + (c.kept == 1 ? "it was" : "they were") +
                    (c.reordered ? ", in a new order" : ""));
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? ", " : "") + parts[k];
    return out;
}

void remove_text(const fs::path& text) {
    std::error_code ec;
    fs::remove(text, ec);
}

// The editor run on the text: nothing when it is to be written back, else the exit status
// (said, the text removed): the editor failed, or the text asks for no change.
std::optional<int> edited(const Settings& s, const Snapshot& snap, const std::string& editor, const fs::path& text) {
    std::string why;
    const Stamp before = stamp_of(text);
    const int status = run_editor(editor, text, why);
    if (status != 0) {
        cli::say("the editor (" + editor + ") " +
                 (status < 0 || !why.empty() ? why : "exited with status " + std::to_string(status)) +
                 "; nothing changed");
        remove_text(text);
        return cli::bad_data;
    }
    // A text saved again is read once, as it is written back (when it turns out to hold
    // no change, nothing is written); one that was not is looked through first.
    if (stamp_of(text) == before && !text_differs(snap, text)) {
        cli::say("no changes; " + s.file + " is as it was");
        remove_text(text);
        return cli::ok;
    }
    return std::nullopt;
}

// What writing the text back came to.
struct Written {
    WriteBack wb;
    Matcher::Counts counts;
    std::uint64_t problems = 0;  // lines that are no entry
    bool unreadable = false;     // the text could not be read to its end
};

// The text once more, each line checked and written into the new directory, under the
// writers' lock; given up at the end when any line has a problem. False (said) when the
// text cannot be opened.
bool write_text_back(const Settings& s, const Snapshot& snap, const fs::path& text, bool& handlers, Written& w) {
    std::FILE* f = open_file(text, "rb");
    if (!f) {
        cli::say(text.string() + ": " + std::strerror(errno) + "; nothing changed");
        return false;
    }
    const Body body = [&](Entries& out) {
        TextPass pass(snap, f);
        Step step;
        while (pass.next(step)) {
            switch (step.kind) {
            case Step::Kind::comment: break;
            case Step::Kind::problem:
                for (const Problem& p : step.problems)
                    if (++w.problems <= shown_bound) cli::say(where(step.line) + ": " + p.what);
                break;
            case Step::Kind::keep:
                if (!w.problems && !out.keep(step.entry)) return false;
                break;
            case Step::Kind::add:
                for (const Problem& p : step.problems) cli::say(where(step.line) + ": " + p.what);
                if (!w.problems && !out.add(step.e)) return false;
                break;
            }
        }
        w.counts = pass.matcher().counts();
        w.unreadable = pass.failed();
        return !w.problems && !w.unreadable && w.counts.any();
    };
    if (!handlers) os_remove_new_file_on_signals();
    handlers = true;
    w.wb = write_back(snap, s.file, body, cli::waiting_message(s.file));
    std::fclose(f);
    return true;
}

// What the write-back means: the exit status (said), or nothing when the text had problems,
// now marked in it, and is to be edited again.
std::optional<int> outcome(const Settings& s, const Snapshot& snap, const fs::path& text, const Written& w) {
    if (w.wb.result == WriteBack::Result::written) {
        report_written(s, snap, w.wb, changes(w.counts));
        remove_text(text);
        return cli::ok;
    }
    if (w.wb.result != WriteBack::Result::given_up || w.unreadable) {
        if (w.unreadable) cli::say(text.string() + ": read error");
        report_failed(s, w.wb, &text);
        return cli::bad_data;
    }
    if (!w.problems) {
        cli::say("no changes; " + s.file + " is as it was");
        remove_text(text);
        return cli::ok;
    }
    if (w.problems > shown_bound) cli::say("and " + std::to_string(w.problems - shown_bound) + " more problems");
    cli::say(count(w.problems, "problem", "problems") + " in the text; nothing written yet");
    if (!mark_problems(snap, text) || !edit_again()) {
        cli::say("nothing changed");
        remove_text(text);
        return cli::bad_data;
    }
    return std::nullopt;
}

int edit_directory(const Settings& s) {
    Snapshot snap;
    fs::path text;
    if (!write_text(s, snap, text)) return cli::bad_data;
    const std::string editor = editor_command();
    bool handlers = false;  // the new file is removed on a signal
    for (;;) {
        if (const std::optional<int> status = edited(s, snap, editor, text)) return *status;
        Written w;
        if (!write_text_back(s, snap, text, handlers, w)) return cli::bad_data;
        if (const std::optional<int> status = outcome(s, snap, text, w)) return *status;
    }
}

int dedupe(const Settings& s) {
    Snapshot snap;
    std::string why, scratch;
    const bool loaded = snap.load(
        s.file,
        [&](const peop& e) {
            scratch.clear();
            return render(e, scratch);
        },
        why);
    if (!loaded) {
        cli::say(s.file + ": " + why);
        return cli::bad_data;
    }
    std::vector<bool> repeats;
    const std::uint64_t n = find_repeats(snap, repeats, why);
    if (!why.empty()) {
        cli::say(s.file + ": " + why);
        return cli::bad_data;
    }
    if (n == 0) {
        cli::say(s.file + ": no entry repeats an earlier one; nothing changed");
        return cli::ok;
    }
    const Body body = [&](Entries& out) {
        for (std::uint64_t i = 0; i < snap.entries(); ++i)
            if (!repeats[static_cast<std::size_t>(i)] && !out.keep(i)) return false;
        return true;
    };
    os_remove_new_file_on_signals();
    const WriteBack wb = write_back(snap, s.file, body, cli::waiting_message(s.file));
    if (wb.result != WriteBack::Result::written) {
        report_failed(s, wb, nullptr);
        return cli::bad_data;
    }
    report_written(s, snap, wb,
                   count(n, "entry", "entries") + " removed that repeated an earlier one (name, phone and address), " +
                       count(snap.entries() - n, "entry", "entries") + " kept");
    return cli::ok;
}

} // namespace

int main(int argc, char** argv) {
    const Settings s = read_command_line(argc, argv);
    return s.dedupe ? dedupe(s) : edit_directory(s);
}
