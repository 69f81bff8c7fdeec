// The directory file's safety met by the real program on a pseudo-terminal: the file moved,
// removed or replaced while an entry is typed; the writers' lock, which readers never wait
// for; the directory synced once after the file is created; files of /proc and /sys refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <linux/fs.h>
#include <sys/ioctl.h>

#include "karvex_pty.h"
#include "writers_lock.h"

namespace {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string entries(int n, const char* prefix = "E") {
    std::string s;
    for (int i = 0; i < n; ++i) s += oracle::entry(prefix + std::to_string(i), "555", "Street " + std::to_string(i));
    return s;
}

pty::Options in_dir(const pty::TempDir& dir) {
    pty::Options opt;
    opt.dir = dir.path();
    return opt;
}

enum class Change { removed, renamed, replaced, replaced_by_directory };

struct MovedCase {
    const char* label;
    Change change;
    bool added;  // "Added" shown, and the entry is behind what the name leads to now
};

std::ostream& operator<<(std::ostream& os, const MovedCase& c) { return os << c.label; }

const MovedCase moved_cases[] = {
    {"removed", Change::removed, true},
    {"renamed", Change::renamed, true},
    {"replaced", Change::replaced, true},
    {"replaced_by_directory", Change::replaced_by_directory, false},
};

class NameMovedWhileTyping : public testing::TestWithParam<MovedCase> {};

// Add opens the file before its prompts; the change comes while the phone number is typed.
// The entry must end up where the name leads when it is written, and "Added" only then.
TEST_P(NameMovedWhileTyping, TheEntryGoesWhereTheNameLeadsNow) {
    const MovedCase& c = GetParam();
    pty::TempDir dir;
    const std::string name = dir / "karvex.dat", kept = dir / "kept.dat";
    const std::string before = entries(3), replacement = entries(2, "R");
    write_file(name, before);
    ASSERT_EQ(::link(name.c_str(), kept.c_str()), 0);  // the inode opened, under a second name
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    k.p.send("Ann\r");
    ASSERT_TRUE(k.shows("Enter Phone - "));
    switch (c.change) {
    case Change::removed: ASSERT_EQ(::unlink(name.c_str()), 0); break;
    case Change::renamed: ASSERT_EQ(::rename(name.c_str(), (dir / "moved.dat").c_str()), 0); break;
    case Change::replaced:
        write_file(dir / "new.dat", replacement);
        ASSERT_EQ(::rename((dir / "new.dat").c_str(), name.c_str()), 0);
        break;
    case Change::replaced_by_directory:
        ASSERT_EQ(::unlink(name.c_str()), 0);
        ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
        break;
    }
    k.p.send("555\rMain St\r");
    const std::string entry = oracle::entry("Ann", "555", "Main St");
    if (c.added) {
        ASSERT_TRUE(k.shows("Added Ann phone number 555 Addres Main St")) << k.vt.text();
        EXPECT_EQ(pty::read_file(name), (c.change == Change::replaced ? replacement : "") + entry);
    } else {
        ASSERT_TRUE(k.shows("Error Writing File, Nothing Added!")) << k.vt.text();
        EXPECT_TRUE(fs::is_directory(name));
    }
    EXPECT_EQ(pty::read_file(kept), before) << "the entry went to the file opened before";
}

INSTANTIATE_TEST_SUITE_P(Cases, NameMovedWhileTyping, testing::ValuesIn(moved_cases),
                         [](const auto& test) { return std::string(test.param.label); });

// While another holds the writers' lock (the byte every build locks), Add waits with its
// confirmation (its write, sync and read back happen under the lock), and View, a reader,
// does not wait.
TEST(WritersLock, AddWaitsForItAndViewDoesNot) {
    pty::TempDir dir;
    const std::string name = dir / "karvex.dat";
    const std::string before = entries(3);
    write_file(name, before);
    oracle::WritersLock held(name);
    ASSERT_TRUE(held.taken());

    pty::Karvex adder(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(adder.started());
    adder.choose(2);
    ASSERT_TRUE(adder.shows("Enter Name  - "));
    adder.p.send(pty::add_keys("Ann", "555", "Main St"));
    EXPECT_FALSE(adder.shows("Added Ann", 500)) << "Add did not wait for the lock";
    EXPECT_EQ(pty::read_file(name), before);

    pty::Karvex viewer(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(viewer.started());
    viewer.choose(4);
    EXPECT_TRUE(viewer.shows("Street 2", 2000)) << "View waited for the lock";

    held.release();
    ASSERT_TRUE(adder.shows("Added Ann phone number 555 Addres Main St")) << adder.vt.text();
    EXPECT_EQ(pty::read_file(name), before + oracle::entry("Ann", "555", "Main St"));
}

void set_size(int fd, int cols, int rows) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(fd, TIOCSWINSZ, &ws);
}

// A lock held by another writer for longer than the bound: Add waits 10 seconds, drawing
// a resize meanwhile, then gives its write error, and the file is as it was; the next Add,
// once the lock is free, works.
TEST(WritersLock, AddGivesUpAfterTenSecondsAndDrawsMeanwhile) {
    pty::TempDir dir;
    const std::string name = dir / "karvex.dat", before = entries(2);
    write_file(name, before);
    oracle::WritersLock held(name);
    ASSERT_TRUE(held.taken());
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    const long t0 = oracle::now_ms();
    k.p.send(pty::add_keys("Ann", "555", "Main St"));
    ASSERT_TRUE(k.shows("Enter Adres - Main St"));
    // Too small: the notice stands while Add waits; the size back: the typed entry again.
    set_size(k.p.master(), 60, 20);
    EXPECT_TRUE(k.shows("Karvex needs", 2000)) << "a resize was not drawn while Add waited";
    set_size(k.p.master(), 80, 25);
    EXPECT_TRUE(k.p.wait_until([&] { return k.vt.contains("Enter Adres - Main St") && !k.vt.contains("Karvex needs"); },
                               2000))
        << k.vt.text();
    ASSERT_TRUE(k.shows("Error Writing File, Nothing Added!", 15000)) << k.vt.text();
    const long waited = oracle::now_ms() - t0;
    EXPECT_GE(waited, 9500);
    EXPECT_LT(waited, 13000);
    EXPECT_FALSE(k.vt.contains("Added Ann"));
    EXPECT_EQ(pty::read_file(name), before);

    held.release();
    k.p.send("x");
    ASSERT_TRUE(k.shows("Find   Phone"));
    k.choose(2);
    ASSERT_TRUE(k.p.wait_until([&] { return k.vt.contains("Enter Name  - ") && !k.vt.contains("Error Writing"); }, 5000));
    k.p.send(pty::add_keys("Bob", "666", "High St"));
    ASSERT_TRUE(k.shows("Added Bob phone number 666 Addres High St")) << k.vt.text();
    EXPECT_EQ(pty::read_file(name), before + oracle::entry("Bob", "666", "High St"));
}

// A hangup while Add waits for the lock ends the program at once, nothing added.
TEST(WritersLock, AHangupWhileAddWaitsEndsTheProgram) {
    pty::TempDir dir;
    const std::string name = dir / "karvex.dat", before = entries(2);
    write_file(name, before);
    oracle::WritersLock held(name);
    ASSERT_TRUE(held.taken());
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    k.p.send(pty::add_keys("Ann", "555", "Main St"));
    ASSERT_TRUE(k.shows("Enter Adres - Main St"));
    k.p.pump(300);
    k.p.hang_up();
    const long t0 = oracle::now_ms();
    ASSERT_TRUE(k.p.wait_exit(3000)) << "still waiting after the hangup";
    EXPECT_LT(oracle::now_ms() - t0, 1000);
    EXPECT_EQ(pty::read_file(name), before);
}

// The file's edges: what another program, an editor or a killed writer leaves at the end.
// Add keeps every byte, completes a last piece that the reading rules do not take as a whole
// entry (a record without its line end gets it; a shorter rest is filled with zeros to a
// record and gets a line end), so that the new entry, and every one after it, is found; a
// Ctrl-Z that ends the file stays its end; with data behind a Ctrl-Z Add refuses.
struct EdgeCase {
    const char* label;
    std::string tail;        // behind two whole entries
    std::string completion;  // what Add puts behind it first ("-": Add refuses)
    std::string marks;       // the end marks that stay behind the new entries
};

std::ostream& operator<<(std::ostream& os, const EdgeCase& c) { return os << c.label; }

const std::string killed = oracle::entry("Killed", "123", "Half way");
const std::string record_only = oracle::record("Cid", "777", "Last St");

const EdgeCase edge_cases[] = {
    {"record_without_cr_lf", record_only, "\r\n", ""},
    {"record_without_lf", record_only + "\r", "\n", ""},
    {"start_of_an_entry", killed.substr(0, 30), std::string(37, '\0') + "\r\n", ""},
    {"one_byte", "K", std::string(66, '\0') + "\r\n", ""},
    {"extra_cr_lf", "\r\n", std::string(66, '\0') + "\r\n", ""},
    {"hundred_nuls", std::string(100, '\0'), std::string(35, '\0') + "\r\n", ""},
    {"thousand_nuls", std::string(1000, '\0'), std::string(19, '\0') + "\r\n", ""},
    {"five_bytes", "12345", std::string(62, '\0') + "\r\n", ""},
    {"records_without_line_ends", record_only + record_only + record_only, std::string(2, '\0') + "\r\n", ""},
    {"ctrl_z_at_the_end", "\x1a", "", "\x1a"},
    {"torn_start_and_ctrl_z", "K\x1a" + std::string(2, '\x1a'), std::string(66, '\0') + "\r\n", "\x1a\x1a\x1a"},
    {"data_behind_a_ctrl_z", "\x1a" + killed, "-", ""},
};

class FileEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(FileEdge, NothingIsLostAndEveryAddedEntryIsFound) {
    const EdgeCase& c = GetParam();
    pty::TempDir dir;
    const std::string name = dir / "karvex.dat";
    const std::string before = entries(2) + c.tail;
    write_file(name, before);
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    const bool refused = c.completion == "-";
    for (const char* who : {"Ann", "Bob"}) {
        k.choose(2);
        ASSERT_TRUE(k.p.wait_until([&] { return k.vt.contains("Enter Name  - ") && !k.vt.contains("Added"); }, 5000));
        k.p.send(pty::add_keys(who, "555", "Main St"));
        if (refused) {
            ASSERT_TRUE(k.shows("Error Writing File, Nothing Added!")) << k.vt.text();
        } else {
            ASSERT_TRUE(k.shows(std::string("Added ") + who + " phone number 555 Addres Main St")) << k.vt.text();
        }
        k.p.send("x");
        ASSERT_TRUE(k.shows("Find   Phone"));
    }
    const std::string data = before.substr(0, before.size() - c.marks.size());
    const std::string after = refused ? before
                                      : data + c.completion + oracle::entry("Ann", "555", "Main St") +
                                            oracle::entry("Bob", "555", "Main St") + c.marks;
    EXPECT_EQ(pty::read_file(name), after);
    // Find finds both; View shows the entries that stood there before.
    for (const char* who : {"E0", "Ann", "Bob"}) {
        k.choose(3);
        ASSERT_TRUE(k.shows("Name for Seeking:"));
        k.p.send(std::string(who) + "\r");
        ASSERT_TRUE(k.shows("Press any key to continue..."));
        const bool found = k.vt.contains(std::string("Name  : ") + who);
        EXPECT_EQ(found, !refused || std::string(who) == "E0") << who << ":\n" << k.vt.text();
        k.p.send("xx");
        ASSERT_TRUE(k.shows("Find   Phone"));
    }
    if (c.tail.rfind(record_only, 0) == 0) {  // the record without its line end, before and after
        k.choose(4);
        ASSERT_TRUE(k.shows("Phones in DataBase:"));
        EXPECT_TRUE(k.shows("Cid")) << k.vt.text();
        k.p.send("xx");
        ASSERT_TRUE(k.shows("Find   Phone"));
    }
    k.choose(1);
    ASSERT_TRUE(k.p.wait_exit(5000));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileEdge, testing::ValuesIn(edge_cases),
                         [](const auto& test) { return std::string(test.param.label); });

bool set_append_only(const std::string& path, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// An append-only file (chattr +a) with a torn last entry: the completion is an append too,
// so the entry is added and found. Ending in a Ctrl-Z, it would have to be written anew,
// which an append-only file forbids: Add says so, and the file is as it was.
TEST(FileEdge, AnAppendOnlyFileTakesTheCompletionAndTheEntry) {
    pty::TempDir dir;
    const std::string name = dir / "karvex.dat";
    const std::string before = entries(2) + killed.substr(0, 30);
    write_file(name, before);
    if (!set_append_only(name, true))
        GTEST_SKIP() << "this file system or user cannot make a file append-only (" << std::strerror(errno) << ")";
    struct Cleanup {
        std::string name;
        ~Cleanup() { set_append_only(name, false); }
    } cleanup{name};
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    k.p.send(pty::add_keys("Ann", "555", "Main St"));
    ASSERT_TRUE(k.shows("Added Ann phone number 555 Addres Main St")) << k.vt.text();
    const std::string after = before + std::string(37, '\0') + "\r\n" + oracle::entry("Ann", "555", "Main St");
    EXPECT_EQ(pty::read_file(name), after);
    k.p.send("x");
    k.choose(3);
    ASSERT_TRUE(k.shows("Name for Seeking:"));
    k.p.send("Ann\r");
    EXPECT_TRUE(k.shows("Name  : Ann")) << k.vt.text();
    k.p.send("xx");
    ASSERT_TRUE(k.shows("Find   Phone"));

    set_append_only(name, false);
    write_file(name, after + "\x1a");
    ASSERT_TRUE(set_append_only(name, true));
    k.choose(2);
    ASSERT_TRUE(k.p.wait_until([&] { return k.vt.contains("Enter Name  - ") && !k.vt.contains("Added"); }, 5000));
    k.p.send(pty::add_keys("Bob", "666", "High St"));
    ASSERT_TRUE(k.shows("Error Writing File, Nothing Added!")) << k.vt.text();
    EXPECT_EQ(pty::read_file(name), after + "\x1a");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"karvex.dat"}) << "a new file was left behind";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The system calls of a run as strace wrote them, each call with the file it acted on: the
// name a descriptor was opened by (".": the folder), followed through dup and close.
struct Call {
    std::string name, file, text;  // the call, its file ("" for none), the whole line
    bool failed;
};

std::vector<Call> calls_of(const std::string& log) {
    std::vector<Call> calls;
    std::map<std::string, std::string> fds;
    for (const std::string& l : lines_of(log)) {
        const std::size_t paren = l.find('(');
        if (paren == std::string::npos || l.rfind("+++", 0) == 0 || l.rfind("---", 0) == 0) continue;
        Call c{l.substr(0, paren), "", l, l.find("= -1") != std::string::npos};
        const std::string args = l.substr(paren + 1);
        const std::string result = l.substr(l.rfind("= ") + 2);
        auto quoted = [&](std::size_t from) {
            const std::size_t q = args.find('"', from);
            return q == std::string::npos ? std::string() : args.substr(q + 1, args.find('"', q + 1) - q - 1);
        };
        if (c.name == "openat") {
            c.file = quoted(0);
            if (!c.failed) fds[result.substr(0, result.find(' '))] = c.file;
        } else if (c.name == "rename" || c.name == "renameat" || c.name == "renameat2" || c.name == "link" ||
                   c.name == "linkat") {
            c.file = quoted(0) + " -> " + quoted(quoted(0).size() + args.find('"') + 2);
        } else if (c.name == "close") {
            fds.erase(args.substr(0, args.find(')')));
        } else {
            const std::string fd = args.substr(0, args.find_first_of(",)"));
            if (fd == "1") c.file = "stdout";
            else if (fds.count(fd)) c.file = fds[fd];
        }
        calls.push_back(c);
    }
    return calls;
}

// Where the first call from `from` on that fits stands, or -1.
template <class F>
int first(const std::vector<Call>& calls, F fits, int from = 0) {
    for (int i = from; i < static_cast<int>(calls.size()); ++i)
        if (fits(calls[static_cast<std::size_t>(i)])) return i;
    return -1;
}
template <class F>
int last_before(const std::vector<Call>& calls, F fits, int before) {
    for (int i = before - 1; i >= 0; --i)
        if (fits(calls[static_cast<std::size_t>(i)])) return i;
    return -1;
}

auto call(const char* name, const std::string& file) {
    return [=](const Call& c) { return c.name == name && c.file == file && !c.failed; };
}
bool new_file(const std::string& f) { return f.find("karvex.dat.new-") != std::string::npos; }

const char* const traced = "trace=openat,close,write,pread64,fsync,fdatasync,rename,renameat,renameat2,link,linkat";

// Karvex on a pty under strace, adding the entries, then Exit; the calls it made.
std::vector<Call> traced_adds(const pty::TempDir& dir, const std::vector<std::string>& names) {
    const std::string strace = pty::which("strace");
    EXPECT_NE(strace, "") << "strace is missing (tests/packages lists it)";
    const std::string log = dir / "trace.log";
    pty::Pty p({strace, "-qq", "-s", "100000", "-e", traced, "-o", log, KARVEX_BIN}, in_dir(dir));
    oracle::Emulator vt;
    p.on_output = [&](std::string_view s) { vt.feed(s); };
    EXPECT_TRUE(pty::wait_screen(p, vt, "--->Exit<---", 10000));
    p.send(std::string(pty::key_down));
    // Each Add from the menu, its screen drawn before it is typed, so that each confirmation
    // is drawn whole.
    for (const std::string& n : names) {
        p.send("\r");
        EXPECT_TRUE(p.wait_until([&] { return vt.contains("Enter Name  - ") && !vt.contains("Added"); }, 10000));
        p.send(pty::add_keys(n, "555", "Main St"));
        EXPECT_TRUE(pty::wait_screen(p, vt, "Added " + n, 10000)) << vt.text();
        p.send("x");
        EXPECT_TRUE(pty::wait_screen(p, vt, "Find   Phone", 10000)) << vt.text();
    }
    p.send(std::string(pty::key_up) + "\r");
    EXPECT_TRUE(p.wait_exit(10000));
    return calls_of(pty::read_file(log));
}

// The promise of "Added": the entry written, on the disk (fsync), the new file's name too
// (its folder synced, once), and read back, all before the confirmation is drawn.
TEST(SystemCalls, AddWritesSyncsAndReadsBackBeforeItConfirms) {
    pty::TempDir dir;
    const std::vector<Call> calls = traced_adds(dir, {"Ann", "Bob"});
    const int created = first(calls, [](const Call& c) {
        return c.name == "openat" && c.file == "karvex.dat" && c.text.find("O_CREAT") != std::string::npos && !c.failed;
    });
    ASSERT_GE(created, 0) << "karvex.dat was not created";
    int from = created, dir_syncs = 0;
    for (const char* who : {"Ann", "Bob"}) {
        SCOPED_TRACE(who);
        const int confirmed = first(calls, [&](const Call& c) {
            return c.name == "write" && c.file == "stdout" && c.text.find(std::string("Added")) != std::string::npos;
        }, from);
        ASSERT_GT(confirmed, from);
        const int wrote = last_before(calls, call("write", "karvex.dat"), confirmed);
        ASSERT_GT(wrote, from) << "the entry was not written before the confirmation";
        EXPECT_NE(calls[static_cast<std::size_t>(wrote)].text.find(who), std::string::npos);
        const int synced = first(calls, call("fsync", "karvex.dat"), wrote);
        EXPECT_GT(synced, wrote) << "the entry was never synced";
        EXPECT_LT(synced, confirmed) << "the entry was synced after the confirmation, or not at all";
        const int read_back = first(calls, call("pread64", "karvex.dat"), synced < 0 ? wrote : synced);
        EXPECT_GT(read_back, synced) << "the entry was not read back after its sync";
        EXPECT_LT(read_back, confirmed) << "the entry was read back after the confirmation, or not at all";
        for (int i = from; i < confirmed; ++i) dir_syncs += calls[static_cast<std::size_t>(i)].name == "fsync" &&
                                                            calls[static_cast<std::size_t>(i)].file == ".";
        if (std::string(who) == "Ann") {
            const int dir_synced = first(calls, call("fsync", "."), created);
            EXPECT_GT(dir_synced, created) << "the new file's folder was not synced";
            EXPECT_LT(dir_synced, confirmed) << "the folder was synced after the confirmation, or not at all";
        }
        from = confirmed + 1;
    }
    EXPECT_EQ(dir_syncs, 1) << "the folder is synced once, after the file was made";
}

// Written anew (the file ends in a Ctrl-Z): the new file written, synced and read back, put
// in place with one rename and its folder synced, all before the confirmation; the old file
// is never written.
TEST(SystemCalls, AnAddThatRewritesSyncsTheNewFileAndItsFolderBeforeItConfirms) {
    pty::TempDir dir;
    write_file(dir / "karvex.dat", entries(2) + "\x1a");
    const std::vector<Call> calls = traced_adds(dir, {"Ann"});
    const int confirmed = first(calls, [](const Call& c) {
        return c.name == "write" && c.file == "stdout" && c.text.find("Added") != std::string::npos;
    });
    ASSERT_GE(confirmed, 0);
    EXPECT_LT(first(calls, [](const Call& c) { return c.name == "write" && c.file == "karvex.dat"; }), 0)
        << "the old file was written to";
    const int wrote = first(calls, [](const Call& c) { return c.name == "write" && new_file(c.file) && !c.failed; });
    ASSERT_GE(wrote, 0) << "no new file was written";
    const std::string nf = calls[static_cast<std::size_t>(wrote)].file;
    const int synced = first(calls, call("fsync", nf), wrote);
    const int read_back = first(calls, call("pread64", nf), synced < 0 ? wrote : synced);
    const int renamed = first(calls, [&](const Call& c) { return c.name.rfind("rename", 0) == 0 && c.file == nf + " -> karvex.dat"; });
    const int dir_synced = first(calls, call("fsync", "."), renamed < 0 ? wrote : renamed);
    EXPECT_GT(synced, wrote) << "the new file was never synced";
    EXPECT_GT(read_back, synced) << "the new file was not read back after its sync";
    EXPECT_GT(renamed, read_back) << "the new file was put in place before it was synced and read back";
    EXPECT_GT(dir_synced, renamed) << "the folder was not synced after the rename";
    EXPECT_LT(dir_synced, confirmed) << "the folder was synced after the confirmation, or not at all";
    EXPECT_EQ(pty::read_file(dir / "karvex.dat"), entries(2) + oracle::entry("Ann", "555", "Main St") + "\x1a");
}

// An import's promise is its exit status 0: the new directory synced, read back, renamed
// into place and its folder synced before the program ends.
TEST(SystemCalls, AnImportSyncsTheNewFileAndItsFolderBeforeItEnds) {
    const std::string strace = pty::which("strace");
    ASSERT_NE(strace, "") << "strace is missing (tests/packages lists it)";
    pty::TempDir dir;
    write_file(dir / "karvex.dat", entries(3));
    write_file(dir / "in.csv", "name,phone\nAnn,1\nBob,2\n");
    // LeakSanitizer, in a sanitized build, does not run under ptrace: left out here.
    const std::string cmd = "cd '" + dir.path() + "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" '" +
                            strace + "' -qq -s 200 -e " + traced +
                            ",exit_group -o trace.log '" + KARVEX_IMPORT_BIN + "' in.csv";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<Call> calls = calls_of(pty::read_file(dir / "trace.log"));
    const int ended = first(calls, [](const Call& c) { return c.name == "exit_group"; });
    ASSERT_GE(ended, 0);
    EXPECT_LT(first(calls, [](const Call& c) { return c.name == "write" && c.file == "karvex.dat"; }), 0)
        << "the old file was written to";
    const int wrote = first(calls, [](const Call& c) { return c.name == "write" && new_file(c.file) && !c.failed; });
    ASSERT_GE(wrote, 0) << "no new file was written";
    const std::string nf = calls[static_cast<std::size_t>(wrote)].file;
    const int last_write = last_before(calls, call("write", nf), ended);
    const int synced = first(calls, call("fsync", nf), last_write);
    const int read_back = first(calls, call("pread64", nf), synced < 0 ? last_write : synced);
    const int renamed = first(calls, [&](const Call& c) { return c.name.rfind("rename", 0) == 0 && c.file == nf + " -> karvex.dat"; });
    const int dir_synced = first(calls, call("fsync", "."), renamed < 0 ? last_write : renamed);
    EXPECT_GT(synced, last_write) << "the new file was not synced after its last write";
    EXPECT_GT(read_back, synced) << "the new file was not read back after its sync";
    EXPECT_GT(renamed, read_back) << "the new file was put in place before it was synced and read back";
    EXPECT_GT(dir_synced, renamed) << "the folder was not synced after the rename";
    EXPECT_LT(dir_synced, ended) << "the folder was not synced before the end";
    EXPECT_EQ(pty::read_file(dir / "karvex.dat"), entries(3) + oracle::entry("Ann", "1", "") + oracle::entry("Bob", "2", ""));
}

// Files of /proc and /sys look regular: a link to one is refused as other non-files are,
// and nothing is written to it (/proc/self/comm would rename the process).
TEST(PseudoFiles, AreRefused) {
    pty::TempDir dir;
    const std::string name = dir / "karvex.dat";
    ASSERT_EQ(::symlink("/proc/self/comm", name.c_str()), 0);
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.choose(2);
    ASSERT_TRUE(k.shows("Error Creating or Opening File!")) << k.vt.text();
    EXPECT_EQ(pty::read_file("/proc/" + std::to_string(k.p.pid()) + "/comm"), "karvex\n");
    k.p.send("x");
    k.choose(4);
    ASSERT_TRUE(k.shows("Error Reading/Opening File!")) << k.vt.text();

    std::string sys_file;
    for (const char* f : {"/sys/kernel/uevent_seqnum", "/sys/devices/system/cpu/online", "/sys/power/state"})
        if (::access(f, R_OK) == 0) {
            sys_file = f;
            break;
        }
    ASSERT_NE(sys_file, "") << "no readable file in /sys";
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(::symlink(sys_file.c_str(), name.c_str()), 0);
    k.p.send("x");
    k.choose(3);
    ASSERT_TRUE(k.shows("Error Opening/Reading File!")) << k.vt.text();
}

} // namespace
