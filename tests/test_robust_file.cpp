// The directory file's safety met by the real program on a pseudo-terminal: the file moved,
// removed or replaced while an entry is typed; the writers' lock, which readers never wait
// for; the directory synced once after the file is created; files of /proc and /sys refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "karvex_pty.h"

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

// While another holds the writers' lock, Add waits with its confirmation (its write,
// sync and any cutting back happen under the lock), and View, a reader, does not wait.
TEST(WritersLock, AddWaitsForItAndViewDoesNot) {
    pty::TempDir dir;
    const std::string name = dir / "karvex.dat";
    const std::string before = entries(3);
    write_file(name, before);
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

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

    ::close(fd);  // gives the lock back
    ASSERT_TRUE(adder.shows("Added Ann phone number 555 Addres Main St")) << adder.vt.text();
    EXPECT_EQ(pty::read_file(name), before + oracle::entry("Ann", "555", "Main St"));
}

struct TornCase {
    const char* label;
    std::string tail;  // behind two whole entries
    bool cut;          // Add cuts it off before it writes
};

std::ostream& operator<<(std::ostream& os, const TornCase& c) { return os << c.label; }

const TornCase torn_cases[] = {
    {"start_of_an_entry", oracle::entry("Killed", "123", "Half way").substr(0, 30), true},
    {"one_byte", "K", true},
    {"sixty_eight_bytes", oracle::entry("Killed", "123", "Half way").substr(0, 68), true},
    {"with_a_ctrl_z", std::string("K\x1a") + std::string(20, '\0'), false},
};

class TornEntry : public testing::TestWithParam<TornCase> {};

// What a write killed part-way leaves (the kernel may stop write(2) between two pages) is
// cut off before the next entry, which then starts in step; a Ctrl-Z behind the entries,
// as old files have, is kept.
TEST_P(TornEntry, IsCutOffBeforeTheNextAdd) {
    const TornCase& c = GetParam();
    pty::TempDir dir;
    const std::string name = dir / "karvex.dat";
    const std::string before = entries(2);
    write_file(name, before + c.tail);
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    k.p.send(pty::add_keys("Ann", "555", "Main St"));
    ASSERT_TRUE(k.shows("Added Ann phone number 555 Addres Main St")) << k.vt.text();
    EXPECT_EQ(pty::read_file(name), before + (c.cut ? "" : c.tail) + oracle::entry("Ann", "555", "Main St"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TornEntry, testing::ValuesIn(torn_cases),
                         [](const auto& info) { return std::string(info.param.label); });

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
