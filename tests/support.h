// Shared helpers for the tests of the directory file and its actions: a fresh temporary
// directory as the current directory of every test, a scripted console, the directory
// file's raw bytes in and out (entries are built by oracle::entry, dat_format.h), and screen
// rows read back as text and attributes.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "KARVEX.h"
#include "dat_format.h"
#include "scripted.h"

namespace support {

// A record as View shows it on its row: NULs as blanks, without trailing blanks.
inline std::string shown(std::string rec) {
    for (char& c : rec)
        if (c == '\0') c = ' ';
    while (!rec.empty() && rec.back() == ' ') rec.pop_back();
    return rec;
}

// Cells x .. x+n-1 of row y (1-based; n = 0: to the row's end) as their bytes.
inline std::string cells(const con::Frame& f, int y, int x = 1, int n = 0) {
    if (n == 0) n = con::cols + 1 - x;
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(f.at(x - 1 + i, y - 1).ch);
    return s;
}

// The same cells as they show: a NUL cell is a blank.
inline std::string text(const con::Frame& f, int y, int x = 1, int n = 0) {
    std::string s = cells(f, y, x, n);
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
}
inline std::string text(int y, int x = 1, int n = 0) { return text(con::screen().frame(), y, x, n); }

inline std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Row y as it shows, without its trailing blanks.
inline std::string line(const con::Frame& f, int y) { return rtrim(text(f, y)); }
inline std::string line(int y) { return line(con::screen().frame(), y); }

// Whether cells x .. x+n-1 of row y all have attribute a; names the first that has not.
inline ::testing::AssertionResult attrs_are(const con::Frame& f, int y, int x, int n, int a) {
    for (int i = 0; i < n; ++i) {
        int got = f.at(x - 1 + i, y - 1).attr;
        if (got != a)
            return ::testing::AssertionFailure() << "cell " << x + i << "," << y << " has attribute 0x"
                                                 << std::hex << got << ", not 0x" << a;
    }
    return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult attrs_are(int y, int x, int n, int a) {
    return attrs_are(con::screen().frame(), y, x, n, a);
}

// Every test runs in its own empty temporary directory, with an empty record buffer and a
// scripted console; the old directory comes back afterwards.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
        std::random_device rd;
        for (int tries = 0; tries < 100 && dir_.empty(); ++tries) {
            const auto d = std::filesystem::temp_directory_path() / ("karvex-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(d)) dir_ = d.string();
        }
        ASSERT_FALSE(dir_.empty());
        std::filesystem::current_path(dir_);
        lud = peop{};
        fresh_console();
    }

    void TearDown() override {
        kovecz = TextFile();
        std::filesystem::current_path(old_cwd_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A new console run: a new model and key list, input not ended.
    void fresh_console() {
        term = con::Scripted{};
        unseen_bells_ = 0;
        con::attach(term);
    }

    static void write_file(const std::string& bytes, const char* path = dat_file) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static std::string read_file(const char* path = dat_file) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static bool file_exists(const char* path = dat_file) { return std::filesystem::exists(path); }

    // Types the text (each byte one key, '\n' as Enter) and runs the action, which must
    // take every key.
    void run(void (*action)(), std::string_view typed) {
        term.type(typed);
        action();
        EXPECT_EQ(term.pending(), 0u) << "keys left over";
    }

    // An Add of one entry, typed.
    void add(std::string_view name, std::string_view tele, std::string_view adre) {
        run(add_user, std::string(name) + "\n" + std::string(tele) + "\n" + std::string(adre) + "\n");
    }

    // Runs Find for the typed name, with one more key for its last wait. The phone number
    // of the entry it shows, or nullopt when it says the name is not in the file.
    std::optional<std::string> find(std::string_view name) {
        run(find_user, std::string(name) + "\nx");
        const con::Frame& f = term.frames.back();
        if (line(f, 4) == "User Found:") return line(f, 7).substr(8);  // behind "Phone : "
        EXPECT_EQ(line(f, 2), "Name not Found in Base!") << "neither found nor not found";
        return std::nullopt;
    }

    // Runs View on a file of one page: the rows below its title at its last wait, up to
    // the last row that is not blank.
    std::vector<std::string> view() {
        run(read_baza, "x");
        const con::Frame& f = term.frames.back();
        std::vector<std::string> rows;
        for (int y = 2; y <= con::rows; ++y) rows.push_back(line(f, y));
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }

    // Runs the whole program on the keys until they run out.
    void run_main(std::initializer_list<int> keys) {
        term.keys(keys);
        EXPECT_THROW(karvex_main(), con::InputClosed);
    }

    // Bells rung since the console started, including those not yet shown.
    int bells_rung() {
        unseen_bells_ += con::screen().take_bells();
        return std::accumulate(term.bells.begin(), term.bells.end(), unseen_bells_);
    }

    // The picture at the last key wait.
    const con::Frame& last_frame() const { return term.frames.back(); }

    con::Scripted term;

private:
    std::filesystem::path old_cwd_, dir_;
    int unseen_bells_ = 0;
};

} // namespace support
