// Tests of the appender, the one place that adds to the directory file: several appends
// are whole or not at all, a failure takes back exactly our bytes, and bytes another
// writer added behind ours are never cut. Only the standard library and the file layer, so
// the same tests run on every platform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "osfile.h"

namespace {

namespace fs = std::filesystem;

class AppenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("karvex-appender-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directory(dir_);
        path_ = (dir_ / "karvex.dat").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void put(const std::string& bytes) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string got() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    std::string path_;
};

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

class AppendFailure : public AppenderTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(AppendFailure, LeavesTheFileAsItWasBeforeTheFirstAppend) {
    put("old\r\n");
    plan = {GetParam().fail_at, GetParam().keep, nullptr, nullptr};
    calls = 0;
    OsFile f;
    ASSERT_TRUE(f.open_append(path_.c_str()));
    {
        Appender add(f, planned_write);
        EXPECT_EQ(add.size_before(), 5u);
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
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AppenderTest, UncommittedAppendsAreTakenBackCommittedOnesStay) {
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

TEST_F(AppenderTest, BytesAnotherWriterAddedBehindOursAreNeverCut) {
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

TEST_F(AppenderTest, AnotherWriterBeforeOurFirstByteDoesNotHideOurs) {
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

// A write killed part-way left the start of an entry behind the last line end: the next
// append cuts it first, so the new entry starts in step; anything else stays.
struct TailCase {
    const char* label;
    std::string before, after;  // the file before, and after one entry is added
    friend void PrintTo(const TailCase& c, std::ostream* os) { *os << c.label; }
};

std::string old_entry() { return std::string(67, 'o') + "\r\n"; }
std::string new_entry() { return std::string(67, 'n') + "\r\n"; }

class TornTail : public AppenderTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(TornTail, IsCutBeforeTheNextEntry) {
    put(GetParam().before);
    OsFile f;
    ASSERT_TRUE(f.open_append(path_.c_str()));
    Appender add(f);
    if (!add.locked()) GTEST_SKIP() << "this platform's file layer takes no writers' lock yet";
    add.cut_torn_tail();
    ASSERT_TRUE(add.append(new_entry().data(), new_entry().size()));
    ASSERT_TRUE(add.commit());
    EXPECT_EQ(got(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TornTail,
    ::testing::Values(TailCase{"TornRestCut", old_entry() + std::string("Bob\0\0\0", 6), old_entry() + new_entry()},
                      TailCase{"WholeLastLineKept", old_entry(), old_entry() + new_entry()},
                      TailCase{"RestWithCtrlZKept", old_entry() + "x\x1a", old_entry() + "x\x1a" + new_entry()},
                      TailCase{"NoLineEndAtAllKept", std::string("abc", 3), "abc" + new_entry()}),
    [](const auto& info) { return std::string(info.param.label); });

// Another instance reads the directory while an entry is being added: the writers' lock
// keeps other writers waiting, never readers.
TEST_F(AppenderTest, ReadersAreNotHeldUpByAnAppendInProgress) {
    put("old\r\n");
    OsFile f;
    ASSERT_TRUE(f.open_append(path_.c_str()));
    Appender add(f);
    ASSERT_TRUE(add.append("new\r\n", 5));
    OsFile reader;
    ASSERT_TRUE(reader.open_read(path_.c_str()));
    char buf[16] = {};
    EXPECT_EQ(reader.read_at(buf, sizeof buf, 0), 10);
    EXPECT_EQ(std::string(buf, 10), "old\r\nnew\r\n");
    ASSERT_TRUE(add.commit());
}

// A second writer waits for the first one's lock, so their entries never interleave and
// the second's "size before" is the first's end.
TEST_F(AppenderTest, ASecondWriterWaitsForTheFirst) {
    put("old\r\n");
    OsFile first, second;
    ASSERT_TRUE(first.open_append(path_.c_str()));
    ASSERT_TRUE(second.open_append(path_.c_str()));
    auto a = std::make_unique<Appender>(first);
    if (!a->locked()) GTEST_SKIP() << "this platform's file layer takes no writers' lock yet";
    ASSERT_TRUE(a->append("one", 3));
    std::atomic<bool> started{false}, done{false};
    std::uint64_t seen_before = 0;
    std::thread other([&] {
        started = true;
        Appender b(second);
        seen_before = b.size_before();
        b.append("two\r\n", 5);
        b.commit();
        done = true;
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the second writer went ahead while the first held the lock";
    ASSERT_TRUE(a->append("\r\n", 2));
    ASSERT_TRUE(a->commit());
    a.reset();
    other.join();
    EXPECT_EQ(seen_before, 10u);
    EXPECT_EQ(got(), "old\r\none\r\ntwo\r\n");
}

} // namespace
