// Tests of the writers, the one place that adds to the directory file or writes it anew:
// the appender's appends are whole or not at all and take back exactly our bytes, never
// another writer's; the one policy completes a last piece that is not whole, keeps a Ctrl-Z
// that ends the file behind the new entries and refuses data behind one, and never loses a
// byte; the writers' lock keeps a second writer waiting (never a reader), gives up after its
// bound and follows the name; the rewrite puts a new directory in place whole or not at all.
// Only the standard library and the store, so the same tests run on every platform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "dat_format.h"
#include "osfile.h"
#include "writer.h"

namespace {

namespace fs = std::filesystem;
using oracle::entry;

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("karvex-writer-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directory(dir_);
        path_ = (dir_ / "karvex.dat").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void put(const std::string& bytes, const std::string& path = "") const {
        std::ofstream out(path.empty() ? path_ : path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string got(const std::string& path = "") const {
        std::ifstream in(path.empty() ? path_ : path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The files in the folder besides karvex.dat (a rewrite's new file left behind, say).
    std::vector<std::string> others() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename() != "karvex.dat") v.push_back(e.path().filename().string());
        return v;
    }

    fs::path dir_;
    std::string path_;
    std::error_code ec_;
};

// ---- The appender ----

// The write call of these tests: the n-th call (from 1) goes out cut to `keep` bytes, or
// fails when keep is negative; before it, when `other` is set, another writer appends.
struct Plan {
    int fail_at = 0;
    std::ptrdiff_t keep = -1;
    const char* other = nullptr;
    const char* path = nullptr;
};
Plan plan;
int calls;

std::ptrdiff_t planned_write(OsFile& f, const void* data, std::size_t n) {
    if (++calls != plan.fail_at) return f.write(data, n);
    if (plan.other) {
        OsFile them;
        if (!them.open_append(plan.path)) return -1;
        const std::string b = plan.other;
        if (them.write(b.data(), b.size()) != static_cast<std::ptrdiff_t>(b.size())) return -1;
    }
    if (plan.keep < 0) return -1;
    return f.write(data, static_cast<std::size_t>(plan.keep));
}

struct FailCase {
    const char* label;
    int fail_at;
    std::ptrdiff_t keep;
    friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }
};

class AppendFailure : public WriterTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(AppendFailure, LeavesTheFileAsItWasBeforeTheFirstAppend) {
    put("old\r\n");
    plan = {GetParam().fail_at, GetParam().keep, nullptr, nullptr};
    calls = 0;
    OsFile f;
    ASSERT_TRUE(f.open_append(path_.c_str()));
    {
        Appender add(f, planned_write);
        bool ok = true;
        for (const char* piece : {"first\r\n", "second\r\n", "third\r\n"}) ok = ok && add.append(piece, std::strlen(piece));
        EXPECT_FALSE(ok);
        EXPECT_FALSE(add.append("late", 4)) << "after a failure every append refuses";
        EXPECT_FALSE(add.commit());
    }
    EXPECT_EQ(got(), "old\r\n");
    // The file takes the next append whole.
    Appender again(f);
    ASSERT_TRUE(again.append("next\r\n", 6));
    ASSERT_TRUE(again.commit());
    EXPECT_EQ(got(), "old\r\nnext\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendFailure,
    ::testing::Values(FailCase{"FirstFails", 1, -1}, FailCase{"FirstStopsPartWay", 1, 3},
                      FailCase{"SecondFails", 2, -1}, FailCase{"SecondStopsPartWay", 2, 1},
                      FailCase{"ThirdStopsBeforeItsLastByte", 3, 6}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(WriterTest, UncommittedAppendsAreTakenBackCommittedOnesStay) {
    put("old\r\n");
    OsFile f;
    ASSERT_TRUE(f.open_append(path_.c_str()));
    {
        Appender add(f);
        ASSERT_TRUE(add.append("gone\r\n", 6));
        ASSERT_TRUE(add.append("too\r\n", 5));
    }
    EXPECT_EQ(got(), "old\r\n");
    {
        Appender add(f);
        ASSERT_TRUE(add.append("kept\r\n", 6));
        ASSERT_TRUE(add.append("also\r\n", 6));
        ASSERT_TRUE(add.commit());
    }
    EXPECT_EQ(got(), "old\r\nkept\r\nalso\r\n");
}

TEST_F(WriterTest, BytesAnotherWriterAddedBehindOursAreNeverCut) {
    put("old\r\n");
    // Another writer appends between our first and second write; the second stops part-way.
    plan = {2, 2, "theirs\r\n", path_.c_str()};
    calls = 0;
    OsFile f;
    ASSERT_TRUE(f.open_append(path_.c_str()));
    {
        Appender add(f, planned_write);
        ASSERT_TRUE(add.append("ours\r\n", 6));
        EXPECT_FALSE(add.append("more\r\n", 6));
    }
    EXPECT_EQ(got(), "old\r\nours\r\ntheirs\r\nmo");
}

TEST_F(WriterTest, AnotherWriterBeforeOurFirstByteDoesNotHideOurs) {
    put("old\r\n");
    plan = {1, 3, "theirs\r\n", path_.c_str()};
    calls = 0;
    OsFile f;
    ASSERT_TRUE(f.open_append(path_.c_str()));
    {
        Appender add(f, planned_write);
        EXPECT_FALSE(add.append("ours\r\n", 6));
    }
    // Our three bytes went behind theirs, and only they are taken back.
    EXPECT_EQ(got(), "old\r\ntheirs\r\n");
}

// ---- The one policy ----

std::string nuls(std::size_t n) { return std::string(n, '\0'); }
const std::string a = entry("Ann", "1", "A"), b = entry("Bob", "2", "B"), added = entry("New", "3", "N");
const std::string a_record = a.substr(0, 67);

// What a file becomes when one entry is added, by Add (appended where it can be) and by the
// import (always written anew): every byte kept, a last piece that is not whole completed,
// the end marks behind the new entry; or, with data behind a Ctrl-Z, refused.
struct EdgeCase {
    const char* label;
    std::string before, after;  // after: "" when the entry is refused
    friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.label; }
};

const EdgeCase edge_cases[] = {
    {"Empty", "", added},
    {"WholeEntries", a + b, a + b + added},
    {"RecordWithoutItsLineEnd", a + a_record, a + a_record + "\r\n" + added},
    {"RecordWithoutItsLineFeed", a + a_record + "\r", a + a_record + "\r\n" + added},
    {"StartOfAnEntry", a + b.substr(0, 30), a + b.substr(0, 30) + nuls(37) + "\r\n" + added},
    {"OneByte", a + "K", a + "K" + nuls(66) + "\r\n" + added},
    {"ExtraLineEnd", a + "\r\n", a + "\r\n" + nuls(66) + "\r\n" + added},
    {"AHundredNuls", a + nuls(100), a + nuls(100) + nuls(35) + "\r\n" + added},
    {"AThousandNuls", a + nuls(1000), a + nuls(1000) + nuls(19) + "\r\n" + added},
    {"FiveBytesWithoutALineEnd", "12345", "12345" + nuls(62) + "\r\n" + added},
    {"RecordsWithoutLineEnds", a_record + a_record + a_record, a_record + a_record + a_record + nuls(2) + "\r\n" + added},
    {"CtrlZAtTheEnd", a + b + "\x1a", a + b + added + "\x1a"},
    {"CtrlZsAtTheEnd", a + "\x1a\x1a\x1a", a + added + "\x1a\x1a\x1a"},
    {"CtrlZOnly", "\x1a", added + "\x1a"},
    {"StartOfAnEntryAndCtrlZ", a + "K\x1a", a + "K" + nuls(66) + "\r\n" + added + "\x1a"},
    {"DataBehindACtrlZ", a + "\x1a" + b, ""},
    {"CtrlZAndANul", a + std::string("\x1a\0", 2), ""},
};

class EdgeOfTheFile : public WriterTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeOfTheFile, IsCompletedNeverCutAndTheEntryReadsBack) {
    const EdgeCase& c = GetParam();
    const std::string entry_text = added.substr(0, 67) + "\n";  // as the reading rules give it
    for (bool whole_file : {false, true}) {
        SCOPED_TRACE(whole_file ? "written anew" : "appended");
        put(c.before);
        OsFile f;
        ASSERT_TRUE(f.open_append(path_.c_str()));
        std::string why;
        const Added r = add_entries(f, [&](const Put& put) { return put(added.data(), added.size()); }, whole_file, {},
                                    os_write, &why);
        f.close();
        if (c.after.empty()) {
            EXPECT_EQ(r, Added::refused);
            EXPECT_NE(why.find("Ctrl-Z at byte"), std::string::npos) << why;
            EXPECT_EQ(got(), c.before);
        } else {
            ASSERT_EQ(r, Added::added) << why;
            EXPECT_EQ(got(), c.after);
            // The reading rules find the entry as the last whole piece.
            const std::string chars = oracle::characters(got());
            ASSERT_EQ(chars.size() % entry_chars, 0u);
            EXPECT_EQ(chars.substr(chars.size() - entry_chars), entry_text);
        }
        EXPECT_TRUE(others().empty()) << others().front();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeOfTheFile, ::testing::ValuesIn(edge_cases),
                         [](const auto& test) { return std::string(test.param.label); });

// Where the reading rules stand is the same whichever way the bytes are cut into pieces.
TEST(DataEnd, TheSameInAnyPieces) {
    std::mt19937 rng(7);
    for (int file = 0; file < 200; ++file) {
        std::string s;
        const std::size_t n = rng() % 400;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned r = rng() % 20;
            s += r == 0 ? '\r' : r == 1 ? '\x1a' : r == 2 ? '\n' : static_cast<char>('a' + r);
        }
        DataEnd whole, pieces;
        whole.feed(s.data(), s.size());
        for (std::size_t at = 0; at < s.size();) {
            const std::size_t k = std::min<std::size_t>(s.size() - at, rng() % 70);
            pieces.feed(s.data() + at, k);
            at += k;
        }
        const std::size_t mark = s.find('\x1a');
        const std::string chars = oracle::characters(s);
        for (const DataEnd* e : {&whole, &pieces}) {
            EXPECT_EQ(e->chars(), chars.size()) << file;
            EXPECT_EQ(e->mark_at(), mark == std::string::npos ? -1 : static_cast<std::int64_t>(mark)) << file;
            EXPECT_EQ(e->data_behind_mark(),
                      mark != std::string::npos && s.find_first_not_of('\x1a', mark) != std::string::npos)
                << file;
        }
    }
}

// The write call that lets `let` bytes through in all, then fails.
std::size_t let;
std::ptrdiff_t failing_write(OsFile& f, const void* data, std::size_t n) {
    if (let == 0) return -1;
    const std::size_t take = std::min(n, let);
    let -= take;
    return f.write(data, take);
}

// A write that fails or stops part-way adds nothing (not even the completion, which went
// out with it), and an import that fails leaves no new file behind.
TEST_F(WriterTest, AFailedAdditionLeavesTheFileAsItWas) {
    for (bool whole_file : {false, true}) {
        for (std::size_t through : {0, 5, 68, 136}) {
            SCOPED_TRACE(std::string(whole_file ? "written anew" : "appended") + ", " + std::to_string(through) +
                         " bytes through");
            const std::string before = a + "K";
            put(before);
            let = through;
            OsFile f;
            ASSERT_TRUE(f.open_append(path_.c_str()));
            EXPECT_EQ(add_entries(f, [&](const Put& put) { return put(added.data(), added.size()); }, whole_file, {},
                                  failing_write),
                      Added::failed);
            f.close();
            EXPECT_EQ(got(), before);
            EXPECT_TRUE(others().empty());
        }
    }
}

// ---- The writers' lock ----

// Another instance reads the directory while an entry is being added: the writers' lock
// keeps other writers waiting, never readers.
TEST_F(WriterTest, ReadersAreNotHeldUpByAWriter) {
    put("old\r\n");
    OsFile f;
    ASSERT_TRUE(f.open_append(path_.c_str()));
    ASSERT_EQ(lock_named(f), Locking::locked);
    Appender add(f);
    ASSERT_TRUE(add.append("new\r\n", 5));
    OsFile reader;
    ASSERT_TRUE(reader.open_read(path_.c_str()));
    char buf[16] = {};
    EXPECT_EQ(reader.read_at(buf, sizeof buf, 0), 10);
    EXPECT_EQ(std::string(buf, 10), "old\r\nnew\r\n");
    ASSERT_TRUE(add.commit());
}

// A second writer (another open of the file, as another process's would be) waits for the
// first one's lock, so their entries never interleave.
TEST_F(WriterTest, ASecondWriterWaitsForTheFirst) {
    put(a);
    OsFile first, second;
    ASSERT_TRUE(first.open_append(path_.c_str()));
    ASSERT_TRUE(second.open_append(path_.c_str()));
    ASSERT_EQ(lock_named(first), Locking::locked);
    if (!first.locked()) GTEST_SKIP() << "this file system takes no locks";
    Appender add(first);
    ASSERT_TRUE(add.append(b.data(), 30));
    std::atomic<bool> started{false}, done{false};
    std::atomic<int> waits{0};
    Added result = Added::failed;
    std::thread other([&] {
        started = true;
        result = add_entries(second, [&](const Put& put) { return put(added.data(), added.size()); }, false,
                             [&] { ++waits; });
        done = true;
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the second writer went ahead while the first held the lock";
    EXPECT_GE(waits, 3) << "the waiting writer was not called back between its tries";
    ASSERT_TRUE(add.append(b.data() + 30, b.size() - 30));
    ASSERT_TRUE(add.commit());
    first.unlock();
    other.join();
    EXPECT_EQ(result, Added::added);
    EXPECT_EQ(got(), a + b + added);
}

// A writer that cannot have the lock gives up after the bound, having been called back all
// the while; nothing is written.
TEST_F(WriterTest, AWriterGivesUpAfterItsBound) {
    put(a);
    OsFile holder, writer;
    ASSERT_TRUE(holder.open_append(path_.c_str()));
    ASSERT_TRUE(writer.open_append(path_.c_str()));
    ASSERT_EQ(holder.try_lock(), LockTry::taken);
    int waits = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::string why;
    EXPECT_EQ(add_entries(writer, [&](const Put& put) { return put(added.data(), added.size()); }, false,
                          [&] { ++waits; }, os_write, &why),
              Added::busy);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, lock_wait_ms);
    EXPECT_LT(ms, lock_wait_ms + 3000);
    EXPECT_GE(waits, lock_wait_ms / (lock_try_every_ms * 4));
    EXPECT_NE(why.find("10 seconds"), std::string::npos) << why;
    EXPECT_EQ(got(), a);
}

// The lock taken, the name is looked at: a file replaced meanwhile is left, and what the
// name leads to now is taken (and locked) instead.
TEST_F(WriterTest, TheLockFollowsTheName) {
    put(a);
    OsFile f;
    ASSERT_TRUE(f.open_append(path_.c_str()));
    const std::string moved = (dir_ / "moved.dat").string(), fresh = (dir_ / "fresh.dat").string();
    fs::rename(path_, moved);
    put(b, fresh);
    fs::rename(fresh, path_);
    ASSERT_EQ(lock_named(f), Locking::locked);
    FileId open, named;
    ASSERT_TRUE(f.identity(open));
    ASSERT_TRUE(os_identity_of(path_.c_str(), named));
    EXPECT_EQ(open, named);
    EXPECT_TRUE(f.locked());
    ASSERT_EQ(add_entries(f, [&](const Put& put) { return put(added.data(), added.size()); }, false), Added::added);
    EXPECT_EQ(got(), b + added);
    EXPECT_EQ(got(moved), a);
}

// ---- The rewrite ----

// Rewrites the directory with new contents, keeping the old as NAME~ when asked.
bool rewrite(const std::string& path, const std::string& contents, bool keep_old, WriteCall write = os_write) {
    OsFile f;
    if (!f.open_append(path.c_str()) || lock_named(f) != Locking::locked) return false;
    Rewrite rw(f, write);
    return rw.begin() && rw.write(contents.data(), contents.size()) && rw.commit(keep_old);
}

TEST_F(WriterTest, ARewritePutsTheNewFileInPlaceAndKeepsTheOldWhenAsked) {
    put(a);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto mode = fs::status(path_).permissions();
    // A reader that has the old file open goes on reading it.
    OsFile reader;
    ASSERT_TRUE(reader.open_read(path_.c_str()));
    ASSERT_TRUE(rewrite(path_, b, true));
    EXPECT_EQ(got(), b);
    EXPECT_EQ(got(path_ + "~"), a);
    EXPECT_EQ(fs::status(path_).permissions(), mode);
    char buf[69];
    EXPECT_EQ(reader.read_at(buf, sizeof buf, 0), 69);
    EXPECT_EQ(std::string(buf, 69), a);
    reader.close();  // on Windows a file set aside goes when its last opener closes it
    // Again: NAME~ is now the version before.
    ASSERT_TRUE(rewrite(path_, added, true));
    EXPECT_EQ(got(), added);
    EXPECT_EQ(got(path_ + "~"), b);
    // Without a copy kept, NAME~ stays as it was.
    ASSERT_TRUE(rewrite(path_, a, false));
    EXPECT_EQ(got(), a);
    EXPECT_EQ(got(path_ + "~"), b);
    std::vector<std::string> left = others();
    EXPECT_EQ(left, std::vector<std::string>{"karvex.dat~"});
    // NAME~ a second name of the file already (a rewrite killed between its two steps):
    // it stays the old file, and no spare name is left.
    fs::remove(path_ + "~");
    fs::create_hard_link(path_, path_ + "~", ec_);
    if (ec_) GTEST_SKIP() << "no hard links here: " << ec_.message();
    ASSERT_TRUE(rewrite(path_, b, true));
    EXPECT_EQ(got(), b);
    EXPECT_EQ(got(path_ + "~"), a);
    EXPECT_EQ(others(), std::vector<std::string>{"karvex.dat~"});
}

TEST_F(WriterTest, ARewriteThroughASymbolicLinkReplacesItsTarget) {
    const std::string target = (dir_ / "real.dat").string();
    put(a, target);
    std::error_code ec;
    fs::create_symlink("real.dat", path_, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    ASSERT_TRUE(rewrite(path_, b, true));
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(got(target), b);
    EXPECT_EQ(got(target + "~"), a);
}

// A rewrite that fails anywhere (a write, the new file cut short, a writer that does not
// take the lock changing the old file meanwhile) leaves the directory as it was and no new
// file beside it.
TEST_F(WriterTest, AFailedRewriteLeavesTheDirectoryAsItWas) {
    std::string big;
    for (int i = 0; i < 40000; ++i) big += entry("E" + std::to_string(i), "1", "x");  // several blocks
    for (int at : {1, 3}) {
        for (std::ptrdiff_t keep : {-1, 0}) {
            SCOPED_TRACE("write " + std::to_string(at) + " gives " + std::to_string(keep));
            put(a);
            plan = {at, keep, nullptr, nullptr};
            calls = 0;
            EXPECT_FALSE(rewrite(path_, big, false, planned_write));
            EXPECT_EQ(got(), a);
            EXPECT_TRUE(others().empty());
        }
    }
    // Changed meanwhile by a writer that takes no lock.
    put(a);
    OsFile f;
    ASSERT_TRUE(f.open_append(path_.c_str()));
    ASSERT_EQ(lock_named(f), Locking::locked);
    {
        Rewrite rw(f);
        ASSERT_TRUE(rw.begin());
        ASSERT_TRUE(rw.write(b.data(), b.size()));
        std::ofstream(path_, std::ios::binary | std::ios::app) << "x";
        EXPECT_FALSE(rw.commit());
        EXPECT_NE(rw.error().find("changed meanwhile"), std::string::npos) << rw.error();
    }
    EXPECT_EQ(got(), a + "x");
    EXPECT_TRUE(others().empty());
    // Abandoned: nothing changes.
    {
        Rewrite rw(f);
        ASSERT_TRUE(rw.begin());
        ASSERT_TRUE(rw.write(b.data(), b.size()));
        EXPECT_EQ(others().size(), 1u);
    }
    EXPECT_EQ(got(), a + "x");
    EXPECT_TRUE(others().empty());
}

// A writer that took the old file and waits for the lock while it is rewritten adds to the
// new file once the rewrite is done.
TEST_F(WriterTest, AWriterWaitingDuringARewriteAddsToTheNewFile) {
    put(a);
    OsFile rewriter, adder;
    ASSERT_TRUE(rewriter.open_append(path_.c_str()));
    ASSERT_TRUE(adder.open_append(path_.c_str()));
    ASSERT_EQ(lock_named(rewriter), Locking::locked);
    if (!rewriter.locked()) GTEST_SKIP() << "this file system takes no locks";
    Added result = Added::failed;
    std::thread other([&] {
        result = add_entries(adder, [&](const Put& put) { return put(added.data(), added.size()); }, false);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        Rewrite rw(rewriter);
        ASSERT_TRUE(rw.begin());
        ASSERT_TRUE(rw.write(b.data(), b.size()));
        ASSERT_TRUE(rw.commit());
    }
    rewriter.close();
    other.join();
    EXPECT_EQ(result, Added::added);
    EXPECT_EQ(got(), b + added);
}

} // namespace
