// The directory file under kills and concurrent writers, with the real program on a
// pseudo-terminal: after kill -9 at random moments while adding, the file holds only whole
// entries (a start that a kill cut short made whole by the next Add) and every entry whose
// confirmation was shown; four instances adding at once leave every entry whole and none
// interleaved.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "karvex_pty.h"

namespace {

constexpr std::size_t entry_size = 69;

// What the file's entries must be: each one of the images typed, whole, at most once; or
// the start of one that a kill cut short, made whole by the next Add (the rest of its record
// zeros, then CR LF), never confirmed. Returns "" or the first fault; found gets the names
// of the whole entries in the file, completed the number of completed starts.
std::string check_entries(const std::string& data, const std::map<std::string, std::string>& typed,
                          std::set<std::string>& found, int* completed = nullptr) {
    found.clear();
    if (completed) *completed = 0;
    if (data.size() % entry_size != 0)
        return "file size " + std::to_string(data.size()) + " is no multiple of 69";
    for (std::size_t off = 0; off < data.size(); off += entry_size) {
        std::string e = data.substr(off, entry_size);
        std::string name(e.c_str());  // up to the name's NUL
        auto it = typed.find(name);
        if (it != typed.end() && it->second == e) {
            if (!found.insert(name).second) return "entry '" + name + "' is in the file twice";
            continue;
        }
        // A start made whole: some typed entry up to a point, zeros behind it, CR LF.
        bool start = e.compare(67, 2, "\r\n") == 0;
        if (start) {
            start = false;
            for (const auto& [n, t] : typed) {
                std::size_t m = 0;
                while (m < 67 && e[m] == t[m]) ++m;
                if (m > 0 && e.find_first_not_of('\0', m) >= 67) {
                    start = true;
                    break;
                }
            }
        }
        if (!start)
            return "entry at " + std::to_string(off) + " is neither an entry typed whole nor the start of one (name '" +
                   name + "')";
        if (completed) ++*completed;
    }
    return "";
}

std::string random_text(std::mt19937& rng, std::size_t max_len, std::string_view chars) {
    std::size_t n = std::uniform_int_distribution<std::size_t>(0, max_len)(rng);
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += chars[std::uniform_int_distribution<std::size_t>(0, chars.size() - 1)(rng)];
    return s;
}

unsigned seed_from_env() {
    const char* s = std::getenv("KARVEX_SEED");
    return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : std::random_device{}();
}

// Kill -9 at a random moment of a run that adds entries as fast as it can type them:
// during start-up, in the middle of a field, right after an Enter, in the write, or while
// the confirmation stands. KARVEX_SEED repeats a run; KARVEX_KILLS sets the number of kills.
TEST(KillNine, LeavesOnlyWholeEntriesAndEveryConfirmedOne) {
    const unsigned seed = seed_from_env();
    const char* kills_env = std::getenv("KARVEX_KILLS");
    const int kills = kills_env ? std::atoi(kills_env) : 250;
    SCOPED_TRACE("KARVEX_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    pty::TempDir dir;
    const std::string file = dir / "karvex.dat";

    std::map<std::string, std::string> typed;  // name -> its 69 bytes
    std::set<std::string> confirmed, found;
    // Where the kills fell: keys of an entry still to type; all typed, its confirmation not
    // yet seen (the write, the fsync, the drawing); no entry pending (its confirmation
    // standing, or the program still starting).
    int typed_count = 0, while_typing = 0, before_confirmation = 0, none_pending = 0;

    // How long a start and one entry take here (slower under the sanitizers or a loaded
    // machine): kills fall within four times that, or 40 ms at the least, so that most runs
    // get as far as adding entries.
    long window_us = 40000;
    {
        pty::TempDir cal;
        pty::Options opt;
        opt.dir = cal.path();
        long t = oracle::now_ms();
        pty::Karvex k(KARVEX_BIN, opt);
        ASSERT_TRUE(k.started());
        k.choose(2);
        k.p.send(pty::add_keys("Calibration", "1", "x"));
        ASSERT_TRUE(k.shows("Added Calibration phone number "));
        window_us = std::max(window_us, 4000 * (oracle::now_ms() - t));
        k.p.signal(SIGKILL);
        k.p.wait_exit(5000);
    }
    int torn = 0;       // kills that left the start of an entry behind
    int completed = 0;  // such starts made whole by a later Add
    for (int run = 0; run < kills; ++run) {
        pty::Options opt;
        opt.dir = dir.path();
        pty::Pty p({KARVEX_BIN}, opt);
        oracle::Emulator vt;
        bool fresh = false;  // output came since the last look at row 23
        p.on_output = [&](std::string_view s) {
            vt.feed(s);
            fresh = true;
        };
        // The moment of the kill, in microseconds from the start, within the window: a span
        // in which a run starts and adds a few entries.
        const long kill_at_us = std::uniform_int_distribution<long>(0, window_us)(rng);
        const double t0 = oracle::now_ms_fine();
        auto elapsed_us = [&] { return static_cast<long>((oracle::now_ms_fine() - t0) * 1000); };
        auto due = [&] { return elapsed_us() >= kill_at_us; };

        std::string pending_name;  // the entry typed whose confirmation has not been seen
        auto look = [&] {
            if (!fresh || pending_name.empty()) return;
            fresh = false;
            if (vt.row(23).find("Added " + pending_name + " phone number ") != std::string::npos) {
                confirmed.insert(pending_name);
                pending_name.clear();
            }
        };

        // Until the moment comes: open Add, type an entry in random pieces, wait for its
        // confirmation, and go on with Enter (which starts the next Add at once).
        bool first = true, cut = false;
        while (!due()) {
            if (!pending_name.empty()) {
                p.pump(1);
                look();
                continue;
            }
            std::string name = "K" + std::to_string(run) + "-" + std::to_string(typed_count);
            std::string tele = random_text(rng, 11, "0123456789-+ ");
            std::string adre = random_text(rng, 39, "abcdefghijklmnopqrstuvwxyz ABCXYZ.,0123456789");
            typed[name] = oracle::entry(name, tele, adre);
            ++typed_count;
            std::string keys = std::string(first ? pty::key_down : "") + std::string(pty::key_enter) +
                               pty::add_keys(name, tele, adre);
            first = false;
            pending_name = name;
            // Typed in pieces of 1 to 8 bytes with short gaps, so a kill can fall inside.
            std::size_t pos = 0;
            while (pos < keys.size() && !due()) {
                std::size_t n = std::uniform_int_distribution<std::size_t>(1, 8)(rng);
                p.send(keys.substr(pos, n));
                pos += n;
                p.pump(0);
                usleep(std::uniform_int_distribution<unsigned>(0, 200)(rng));
            }
            if (pos < keys.size()) {
                ++while_typing;
                cut = true;
                break;
            }
        }
        if (!cut && !pending_name.empty()) ++before_confirmation;
        if (pending_name.empty()) ++none_pending;

        p.signal(SIGKILL);
        ASSERT_TRUE(p.wait_exit(5000)) << "run " << run;
        ASSERT_TRUE(WIFSIGNALED(p.status()) && WTERMSIG(p.status()) == SIGKILL)
            << "run " << run << " ended otherwise: status " << p.status();
        // What the program wrote before it died is still there to read.
        p.pump(0);
        look();

        // The kernel may stop a write(2) killed between two pages: the start of an entry
        // never confirmed can stand behind the last line end. The next Add makes it whole
        // before it writes (so the following runs check that); nothing else may be there.
        std::string data = pty::read_file(file);
        const std::size_t last_lf = data.rfind('\n');
        if (last_lf != std::string::npos && data.size() - last_lf - 1 < entry_size &&
            data.find('\x1a', last_lf) == std::string::npos) {
            if (data.size() - last_lf - 1 > 0) ++torn;
            data.resize(last_lf + 1);
        }
        std::string fault = check_entries(data, typed, found, &completed);
        ASSERT_EQ(fault, "") << "after kill " << run + 1;
        for (const auto& name : confirmed)
            ASSERT_TRUE(found.count(name)) << "confirmed entry '" << name << "' is not in the file after kill "
                                           << run + 1;
    }
    EXPECT_GT(confirmed.size(), static_cast<std::size_t>(kills / 4))
        << "the runs did not get as far as adding entries: of " << kills << " kills " << while_typing
        << " fell while typing, " << before_confirmation << " after the last Enter before the confirmation, "
        << none_pending << " with no entry pending; " << typed_count << " entries typed";

    // The file reads back by the ordinary rules: the last entry is found.
    std::printf("kill -9: %d kills, %zu entries confirmed, %d left the start of an entry (%d made whole by a later Add)\n",
                kills, confirmed.size(), torn, completed);
    if (!found.empty()) {
        std::string data = pty::read_file(file);
        data.resize(data.rfind('\n') + 1);  // a torn start behind it, if the last kill left one
        std::string name(data.c_str() + data.size() - entry_size);
        pty::Options opt;
        opt.dir = dir.path();
        pty::Karvex k(KARVEX_BIN, opt);
        ASSERT_TRUE(k.started());
        k.choose(3);
        k.p.send(name + "\r");
        EXPECT_TRUE(k.shows("Name  : " + name)) << k.vt.text();
    }
}

// Four instances add 2,500 entries each into one file at once, their keys typed ahead as
// fast as the terminals take them.
TEST(ConcurrentAdds, FourInstancesLoseNothingAndNeverInterleave) {
    constexpr int instances = 4, per_instance = 2500;
    pty::TempDir dir;
    std::map<std::string, std::string> typed;
    std::vector<std::unique_ptr<pty::Pty>> ps;
    std::vector<pty::Pty*> raw;
    std::mt19937 rng(12345);

    for (int k = 0; k < instances; ++k) {
        pty::Options opt;
        opt.dir = dir.path();
        opt.keep_output = false;
        ps.push_back(std::make_unique<pty::Pty>(std::vector<std::string>{KARVEX_BIN}, opt));
        raw.push_back(ps.back().get());
    }
    for (int k = 0; k < instances; ++k) {
        std::string keys = std::string(pty::key_down);
        for (int i = 0; i < per_instance; ++i) {
            // Names, phones and addresses of every length, so that a torn or mixed entry
            // could not pass for a whole one.
            std::string name = std::string(1, static_cast<char>('A' + k)) + std::to_string(i);
            std::string tele = random_text(rng, 11, "0123456789");
            std::string adre = random_text(rng, 39, "abcdefghijklmnopqrstuvwxyz ");
            typed[name] = oracle::entry(name, tele, adre);
            keys += std::string(pty::key_enter) + pty::add_keys(name, tele, adre);
        }
        keys += std::string(pty::key_up) + std::string(pty::key_enter);  // back to Exit
        raw[k]->send(keys);
    }
    long deadline = oracle::now_ms() + 100000;
    auto all_done = [&] {
        for (pty::Pty* p : raw)
            if (!p->exited()) return false;
        return true;
    };
    while (!all_done() && oracle::now_ms() < deadline) pty::pump_all(raw, 5);
    for (int k = 0; k < instances; ++k) {
        ASSERT_TRUE(raw[k]->wait_exit(0)) << "instance " << k << " did not finish in 100 s";
        EXPECT_TRUE(WIFEXITED(raw[k]->status()) && WEXITSTATUS(raw[k]->status()) == 0) << "instance " << k;
    }

    std::set<std::string> found;
    std::string data = pty::read_file(dir / "karvex.dat");
    EXPECT_EQ(check_entries(data, typed, found), "");
    EXPECT_EQ(found.size(), typed.size());
    // Each instance's entries stand in the order it typed them.
    for (int k = 0; k < instances; ++k) {
        long last = -1;
        bool ordered = true;
        for (std::size_t off = 0; off < data.size(); off += entry_size) {
            if (data[off] != 'A' + k) continue;
            long i = std::atol(data.c_str() + off + 1);
            ordered = ordered && i == last + 1;
            last = i;
        }
        EXPECT_TRUE(ordered) << "instance " << k;
    }
}


// ---- An import under signals ----

// karvex-import started in dir on the inputs; its pid.
pid_t start_import(const std::string& dir, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(KARVEX_IMPORT_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KARVEX_IMPORT_BIN, argv.data());
        _exit(127);
    }
    return pid;
}

// The files in dir besides the directory and the input.
std::vector<std::string> left_in(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n != "karvex.dat" && n != "in.csv") v.push_back(n);
    }
    return v;
}

// A large import (200,000 contacts into a directory of 20,000 entries) ended by a signal at
// a random moment of its run, again and again (every other time within 20 ms of its first
// write): every outcome is exactly the directory as it was or as the whole import makes it,
// never a part. A signal it can catch takes its new
// file away with it; kill -9 may leave that file (never the directory) behind.
#if defined(__SANITIZE_ADDRESS__)
constexpr int contacts = 50000, before_entries = 5000;  // a sanitized build runs several times slower
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int contacts = 50000, before_entries = 5000;
#else
constexpr int contacts = 200000, before_entries = 20000;
#endif
#else
constexpr int contacts = 200000, before_entries = 20000;
#endif

TEST(ImportKilled, IsWholeOrNothingAtAnyMoment) {
    const unsigned seed = seed_from_env();
    SCOPED_TRACE("KARVEX_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    pty::TempDir dir;
    const std::string file = dir / "karvex.dat";
    std::string old;
    for (int i = 0; i < before_entries; ++i) old += oracle::entry("Old" + std::to_string(i), "1", "x");
    {
        std::ofstream in(dir / "in.csv", std::ios::binary);
        in << "name,phone,address\n";
        for (int i = 0; i < contacts; ++i) in << "N" << i << "," << 5550000 + i << "," << i << " Main St\n";
    }
    auto reset = [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << old; };
    // The whole import, once, timed: the outcome every other run must match or not touch.
    reset();
    const long t0 = oracle::now_ms();
    const pid_t whole = start_import(dir.path(), {"in.csv"});
    int st = 0;
    ASSERT_EQ(waitpid(whole, &st, 0), whole);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    const long run_ms = std::max(20L, oracle::now_ms() - t0);
    const std::string done = pty::read_file(file);
    ASSERT_EQ(done.size(), old.size() + contacts * entry_size);

    struct Signal {
        int sig;
        int tries;
        const char* label;
    } signals[] = {{SIGKILL, 30, "SIGKILL"}, {SIGTERM, 10, "SIGTERM"}, {SIGHUP, 10, "SIGHUP"}, {SIGINT, 10, "SIGINT"}};
    for (const Signal& sg : signals) {
        int as_before = 0, whole_done = 0, left_behind = 0;
        for (int t = 0; t < sg.tries; ++t) {
            reset();
            const std::vector<std::string> left_before = left_in(dir.path());
            // Every other try aims at the writing: it waits until the directory or a new
            // file beside it has begun to change, then a little more.
            const bool aimed = t % 2 == 1;
            const long at_us = std::uniform_int_distribution<long>(0, aimed ? 20000 : run_ms * 1200)(rng);
            const pid_t pid = start_import(dir.path(), {"in.csv"});
            if (aimed) {
                const long give_up = oracle::now_ms() + 4 * run_ms + 1000;
                while (oracle::now_ms() < give_up && std::filesystem::file_size(file) == old.size() &&
                       left_in(dir.path()) == left_before)
                    usleep(50);
            }
            usleep(static_cast<useconds_t>(at_us));
            ::kill(pid, sg.sig);
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            const std::string now = pty::read_file(file);
            ASSERT_TRUE(now == old || now == done)
                << sg.label << " after " << at_us << " us: " << now.size() << " bytes, neither the old "
                << old.size() << " nor the new " << done.size();
            (now == old ? as_before : whole_done)++;
            // Only SIGKILL leaves a new file behind, and the next import takes it away.
            const std::vector<std::string> left = left_in(dir.path());
            EXPECT_LE(left.size(), 1u);
            if (!left.empty() && left != left_before) {
                ++left_behind;
                EXPECT_EQ(sg.sig, SIGKILL) << sg.label << " left " << left.front() << " behind";
            }
        }
        std::printf("%s: %d tries, %d left the directory as it was, %d whole, %d left a new file behind\n", sg.label,
                    sg.tries, as_before, whole_done, left_behind);
    }
    reset();
    const pid_t last = start_import(dir.path(), {"in.csv"});
    ASSERT_EQ(waitpid(last, &st, 0), last);
    EXPECT_EQ(pty::read_file(file), done);
    EXPECT_TRUE(left_in(dir.path()).empty()) << left_in(dir.path()).front();
}

} // namespace
