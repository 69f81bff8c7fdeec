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
                         [](const auto& info) { return std::string(info.param.label); });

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
                         [](const auto& info) { return std::string(info.param.label); });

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

// Two entries added to a missing file, the system calls traced: the directory is synced
// once, after the file was created and before the first confirmation shows.
TEST(NewFile, ItsDirectoryIsSyncedOnceBeforeTheConfirmation) {
    const std::string strace = pty::which("strace");
    ASSERT_NE(strace, "") << "strace is missing (tests/packages lists it)";
    pty::TempDir dir;
    const std::string log = dir / "trace.log";
    pty::Options opt = in_dir(dir);
    pty::Pty p({strace, "-qq", "-s", "100000", "-e", "trace=openat,fsync,write", "-o", log, KARVEX_BIN}, opt);
    oracle::Emulator vt;
    p.on_output = [&](std::string_view s) { vt.feed(s); };
    ASSERT_TRUE(pty::wait_screen(p, vt, "--->Exit<---", 10000));
    p.send(std::string(pty::key_down) + "\r" + pty::add_keys("Ann", "555", "Main St"));
    ASSERT_TRUE(pty::wait_screen(p, vt, "Added Ann", 10000)) << vt.text();
    p.send("\r" + pty::add_keys("Bob", "666", "High St"));
    ASSERT_TRUE(pty::wait_screen(p, vt, "Added Bob", 10000)) << vt.text();
    p.send(std::string("x") + std::string(pty::key_up) + "\r");
    ASSERT_TRUE(p.wait_exit(10000));

    const std::vector<std::string> lines = lines_of(pty::read_file(log));
    int created = -1, dir_open = -1, dir_sync = -1, confirmed = -1, dir_syncs = 0;
    std::string dir_fd;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const std::string& l = lines[static_cast<std::size_t>(i)];
        if (created < 0 && l.find("\"karvex.dat\"") != std::string::npos && l.find("O_CREAT") != std::string::npos &&
            l.find("= -1") == std::string::npos)
            created = i;
        if (l.find("openat(AT_FDCWD, \".\", ") != std::string::npos && l.find("O_DIRECTORY") != std::string::npos &&
            l.find("= -1") == std::string::npos) {
            dir_open = i;
            dir_fd = l.substr(l.rfind("= ") + 2);
        }
        if (!dir_fd.empty() && l.rfind("fsync(" + dir_fd + ")", 0) == 0) {
            ++dir_syncs;
            if (dir_sync < 0) dir_sync = i;
            dir_fd.clear();
        }
        if (confirmed < 0 && l.rfind("write(1,", 0) == 0 && l.find("Added") != std::string::npos) confirmed = i;
    }
    ASSERT_GE(created, 0) << "karvex.dat was not created";
    ASSERT_GE(confirmed, 0);
    EXPECT_GT(dir_open, created) << "the directory was never opened to be synced";
    EXPECT_GT(dir_sync, created) << "the directory was not synced";
    EXPECT_LT(dir_sync, confirmed) << "the confirmation came first";
    EXPECT_EQ(dir_syncs, 1);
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
