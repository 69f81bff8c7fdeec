// Tests of Find's scan (TextFile::find_piece), which takes regular lines straight from the
// block buffer: on regular and irregular files alike it must give what the reading rules
// applied byte by byte give (every CR dropped, the first Ctrl-Z the end, pieces of a fixed
// number of characters): the same pieces found in the same order, the same piece left in
// the buffer when none is found, and Find's record buffer as the rules leave it. Each of
// the ways through the check of a run of lines (vector code, plain word code) is run in
// turn, and the check itself is shown to take regular lines and to refuse spoiled ones.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "findscan.h"
#include "support.h"

namespace {

using findscan::Path;

using oracle::entry;
using oracle::record;
using support::StoreTest;

constexpr std::size_t block = TextFile::block;

// What one call gives: whether a piece was found, and the piece buffer afterwards.
struct Call {
    bool found;
    std::string piece;
    friend bool operator==(const Call&, const Call&) = default;
    friend void PrintTo(const Call& c, std::ostream* os) {
        *os << (c.found ? "found " : "none ") << ::testing::PrintToString(c.piece);
    }
};

// A piece buffer that shows which bytes were written.
std::string untouched(std::size_t n) { return std::string(n, '\xEE'); }

// Calls are repeated until one finds nothing, or this many (a short key on short pieces
// matches nearly every piece).
constexpr std::size_t max_calls = 2000;

// The ways through the line check that this build and processor have.
std::vector<Path> paths() {
    std::vector<Path> v;
    for (Path p : {Path::portable, Path::sse2, Path::avx2})
        if (findscan::available(p)) v.push_back(p);
    return v;
}

const char* path_name(Path p) {
    return p == Path::portable ? "portable" : p == Path::sse2 ? "sse2" : "avx2";
}

// Runs check on each path, then goes back to the path the program takes.
template <class F>
void on_each_path(F check) {
    const Path before = findscan::current();
    for (Path p : paths()) {
        SCOPED_TRACE(std::string("path ") + path_name(p));
        findscan::use(p);
        check();
    }
    findscan::use(before);
}

// The rules by hand: pieces of n characters one after another.
std::vector<Call> by_the_rules(const std::string& bytes, std::size_t n, const std::string& key) {
    const std::string s = oracle::characters(bytes);
    std::vector<Call> calls;
    std::string piece = untouched(n);
    std::size_t at = 0;
    for (;;) {
        bool found = false;
        while (!found && s.size() - at >= n) {
            piece = s.substr(at, n);
            at += n;
            found = piece.compare(0, key.size(), key) == 0;
        }
        if (!found) {
            const std::string rest = s.substr(at);
            piece.replace(0, rest.size(), rest);
            at = s.size();
        }
        calls.push_back({found, piece});
        if (!found || calls.size() == max_calls) return calls;
    }
}

// The same calls of find_piece on the file at path.
std::vector<Call> scanned(const char* path, std::size_t n, const std::string& key) {
    TextFile f;
    EXPECT_TRUE(f.open_read(path));
    std::vector<Call> calls;
    std::string piece = untouched(n);
    for (;;) {
        bool found = f.find_piece(reinterpret_cast<std::uint8_t*>(piece.data()), n,
                                  reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
        calls.push_back({found, piece});
        if (!found || calls.size() == max_calls) return calls;
    }
}

// A key as Find passes it: the name and its terminator.
std::string text_key(const std::string& name) { return name + '\0'; }

std::string name_of(int i) { return "Name" + std::to_string(i); }
std::string line_of(int i) { return entry(name_of(i), std::to_string(1000 + i), "Street " + std::to_string(i)); }

// Entries 0 .. count-1, each 69 bytes.
std::string regular(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += line_of(i);
    return s;
}

std::string inserted(std::string s, std::size_t at, const std::string& what) { return s.insert(at, what); }
std::string replaced(std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
}

// ---- Irregular files, one case each ----

struct Case {
    const char* label;
    std::string bytes;
    std::string key;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

// k pieces of 68 letters put before a regular file so that the CR of its entry j stands
// at byte at of the whole (k as small as can be).
struct CrAt {
    std::size_t pieces, entry;
};
CrAt cr_at(std::size_t at) {
    std::size_t k = 0;
    while ((at - 67 - 68 * k) % 69 != 0) ++k;
    return {k, (at - 67 - 68 * k) / 69};
}

// The big file spans three blocks; entry `across` stands across the first block end.
std::vector<Case> cases() {
    const std::size_t entries = 2 * block / 69 + 100, last = entries - 1, across = block / 69;
    const std::size_t q1 = entries / 4, q2 = entries / 2, q3 = 3 * entries / 4;
    const std::string big = regular(entries);
    const std::size_t e_q1 = q1 * 69, e_q2 = q2 * 69;
    const CrAt cr_last = cr_at(block - 1), cr_first = cr_at(block);
    std::vector<Case> c = {
        {"LastEntry", big, text_key(name_of(last))},
        {"FirstEntry", big, text_key(name_of(0))},
        {"MissingName", big, text_key("Nobody")},
        {"EntryAcrossTheBlockEnd", big, text_key(name_of(across))},
        {"EntryJustAfterTheBlockEnd", big, text_key(name_of(across + 1))},
        {"StrayCrInsertedInAName", inserted(big, e_q1 + 2, "\r"), text_key(name_of(q3))},
        {"StrayCrInsertedInAnAddress", inserted(big, e_q1 + 40, "\r"), text_key(name_of(last))},
        {"CrInPlaceOfAByteShiftsThePieces", replaced(big, e_q1 + 20, '\r'), text_key(name_of(q3))},
        {"CrInPlaceOfAByteBeforeTheEntry", replaced(big, e_q1 + 20, '\r'), text_key(name_of(q1 - 100))},
        {"CtrlZInTheMiddleHidesWhatFollows", replaced(big, e_q2 + 30, '\x1a'), text_key(name_of(q3))},
        {"CtrlZInTheMiddleAfterTheEntry", replaced(big, e_q2 + 30, '\x1a'), text_key(name_of(q2 - 1))},
        {"CtrlZInTheEntryFound", replaced(big, e_q2 + 30, '\x1a'), text_key(name_of(q2))},
        {"CtrlZLastByteOfABlock", replaced(big, block - 1, '\x1a'), text_key(name_of(last))},
        {"CtrlZFirstByteOfABlock", replaced(big, block, '\x1a'), text_key(name_of(last))},
        {"CrInsertedAtTheBlockEnd", inserted(big, block - 1, "\r"), text_key(name_of(last))},
        {"CrInsertedAfterTheBlockEnd", inserted(big, block, "\r"), text_key(name_of(last))},
        // Pieces of letters first: an entry's CR is the last byte of the first block, or
        // another's the first byte of the second.
        {"CrLastByteOfABlock", std::string(cr_last.pieces * 68, 'a') + big, text_key(name_of(cr_last.entry))},
        {"CrFirstByteOfABlock", std::string(cr_first.pieces * 68, 'a') + big, text_key(name_of(cr_first.entry))},
        {"CrFirstByteOfABlockLastEntry", std::string(cr_first.pieces * 68, 'a') + big, text_key(name_of(last))},
        {"TornLastEntryOneByte", regular(1000) + line_of(1000).substr(0, 1), text_key("Nobody")},
        {"TornLastEntryHalf", regular(1000) + line_of(1000).substr(0, 30), text_key(name_of(1000))},
        {"TornLastEntryUpToItsCr", regular(1000) + line_of(1000).substr(0, 68), text_key(name_of(1000))},
        // 13 lines end one byte past a multiple of 16, where the count of CRs has its tail.
        {"CrInPlaceOfTheLastLineFeed", replaced(regular(13), 13 * 69 - 1, '\r'), text_key(name_of(12))},
        {"RecordHoldingALineFeedAsAddWritesIt",
         regular(300) + record("Lf", "1", "two\r\nlines") + "\r\n" + regular(600), text_key(name_of(599))},
        {"RecordHoldingABareLineFeed", inserted(big, e_q1 + 40, "\n"), text_key(name_of(q3))},
        {"LinesEndingInLfOnly", [&] {
             std::string s;
             for (std::size_t i = 0; i < across + 500; ++i) s += record(name_of(i), "1", "x") + "\n";
             return s;
         }(),
         text_key(name_of(across + 400))},
        {"NameEqualOnlyAsAText", entry("Anna", "1", "") + entry("Ann", "2", ""), text_key("Ann")},
        {"LongestName", regular(1200) + entry("Fourteen chars", "2", ""), text_key("Fourteen chars")},
        {"EmptyFile", "", text_key("Ann")},
        {"OnlyCarriageReturns", std::string(block + 100, '\r'), text_key("")},
        {"CtrlZFirst", "\x1a" + big, text_key(name_of(0))},
    };
    return c;
}

class FindScan : public StoreTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FindScan, GivesWhatTheRulesGive) {
    const Case& c = GetParam();
    write_file(c.bytes);
    const auto want = by_the_rules(c.bytes, 68, c.key);
    on_each_path([&] { EXPECT_EQ(scanned(dat_file, 68, c.key), want); });
}

INSTANTIATE_TEST_SUITE_P(Files, FindScan, ::testing::ValuesIn(cases()),
                         [](const auto& test) { return std::string(test.param.label); });

// ---- Random mixes ----

// A file of lines of n - 1 bytes, CR and LF (names from a small pool, so a name comes
// again), spoiled here and there: a stray CR, a dropped byte, an extra LF, a byte of noise,
// a torn end, rarely a Ctrl-Z. The pool comes back for the keys.
std::string random_file(std::mt19937& rng, std::size_t n, std::vector<std::string>& pool) {
    auto pick = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
    pool.clear();
    for (int i = 0; i < 6; ++i) {
        std::string name;
        std::size_t len = pick(std::min<std::size_t>(n, 15));
        for (std::size_t j = 0; j < len; ++j) name += static_cast<char>('A' + pick(26));
        pool.push_back(name);
    }
    const std::size_t lines = pick(4 * block / (n + 1)) + 1;
    const int spoil = static_cast<int>(pick(4));  // 0: a regular file
    std::string s;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string rec = pool[pick(pool.size())];
        if (rec.size() < n - 1) rec += '\0';
        while (rec.size() < n - 1) rec += static_cast<char>(pick(3) ? 0 : 'a' + pick(26));
        rec.resize(n - 1);
        std::string line = rec + "\r\n";
        if (spoil > 0 && pick(200 / spoil) == 0) {
            std::size_t at = pick(line.size());
            switch (pick(5)) {
                case 0: line.insert(at, "\r"); break;
                case 1: line.erase(at, 1); break;
                case 2: line.insert(at, "\n"); break;
                case 3: line[at] = static_cast<char>(pick(256)); break;
                case 4: if (pick(20) == 0) line[at] = '\x1a'; break;
            }
        }
        s += line;
    }
    if (pick(2)) s.resize(s.size() - pick(std::min<std::size_t>(s.size(), n + 1)));
    return s;
}

class RandomMix : public StoreTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RandomMix, GivesWhatTheRulesGive) {
    std::mt19937 rng(GetParam());
    const std::size_t sizes[] = {68, 68, 68, 2, 3, 16, 17, 18, 40};
    for (int file = 0; file < 6; ++file) {
        const std::size_t n = sizes[rng() % std::size(sizes)];
        std::vector<std::string> pool;
        const std::string bytes = random_file(rng, n, pool);
        write_file(bytes);
        pool.push_back("");
        pool.push_back("absent");
        for (const std::string& name : pool) {
            std::string key = rng() % 4 ? text_key(name) : name;  // sometimes no terminator
            key.resize(std::min(key.size(), n));
            SCOPED_TRACE("seed " + std::to_string(GetParam()) + ", file " + std::to_string(file) +
                         ", piece " + std::to_string(n) + ", key " + ::testing::PrintToString(key));
            const auto want = by_the_rules(bytes, n, key);
            on_each_path([&] { ASSERT_EQ(scanned(dat_file, n, key), want); });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomMix, ::testing::Range(1u, 21u));

// ---- The check of a run of lines ----

// count lines of n - 1 record bytes (NULs, letters, digits, code page 437 bytes 128-255),
// CR and LF.
std::string clean_lines(std::size_t n, std::size_t count) {
    static const char bytes[] = {'\0', 'a', 'Z', ' ', '\x82', '\xff', '9', '\0'};
    std::string s;
    for (std::size_t j = 0; j < count; ++j) {
        for (std::size_t i = 0; i + 1 < n; ++i) s += bytes[(i * 7 + j * 3) % 8];
        s += "\r\n";
    }
    return s;
}

findscan::Lines::Look look(const findscan::Lines& lines, const std::string& s) {
    const std::size_t line = lines.line();
    return lines.look(reinterpret_cast<const std::uint8_t*>(s.data()), s.size() / line);
}

// A fast path that refuses good lines costs only time, one that takes bad lines gives
// wrong answers: both are looked for at every byte, for lines that the vector code takes
// in one, two, several vectors and with a vector's worth left over.
TEST(LineCheck, TakesRegularLinesAndRefusesEverySpoiledByte) {
    const std::string key = "absent";
    for (std::size_t n : {15u, 16u, 17u, 31u, 32u, 33u, 40u, 48u, 63u, 68u, 100u, 127u}) {
        const std::size_t count = 12;
        const std::string good = clean_lines(n, count);
        const findscan::Lines lines(n, reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
        ASSERT_TRUE(lines.usable());
        on_each_path([&] {
            SCOPED_TRACE("lines of " + std::to_string(n + 1));
            const auto l = look(lines, good);
            EXPECT_TRUE(l.regular);
            EXPECT_EQ(l.match, count);
            std::size_t faults = 0;
            std::string first;
            for (std::size_t at = 0; at < good.size(); ++at) {
                const bool cr_place = at % (n + 1) == n - 1;
                // CR and Ctrl-Z, and the edges of the range refused with them.
                for (char c : {'\r', '\x1a', '\x0b', '\x1f', '\x0a', '\x0c', '\x20', '\0', '\xff'}) {
                    if (cr_place && c == '\r') continue;
                    const bool refused = cr_place || (c >= 11 && c <= 31);
                    std::string s = good;
                    s[at] = c;
                    if (look(lines, s).regular == refused && faults++ == 0)
                        first = "byte " + std::to_string(static_cast<unsigned char>(c)) + " at " +
                                std::to_string(at) + (refused ? " taken" : " refused");
                }
            }
            EXPECT_EQ(faults, 0u) << "first: " << first;
        });
    }
}

// A match needs only the lines up to it to be regular.
TEST(LineCheck, AMatchNeedsTheLinesUpToItOnly) {
    const std::size_t n = 68, count = 12;
    const std::string key = text_key("Ann");
    std::string good = clean_lines(n, count);
    good.replace(5 * (n + 1), key.size(), key);
    const findscan::Lines lines(n, reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    struct Run {
        std::size_t spoil;  // where a Ctrl-Z goes
        bool regular;
    } runs[] = {{good.size(), true}, {7 * (n + 1) + 3, true}, {5 * (n + 1) + 60, false}, {3 * (n + 1), false}};
    on_each_path([&] {
        for (const Run& r : runs) {
            std::string s = good;
            if (r.spoil < s.size()) s[r.spoil] = '\x1a';
            const auto l = look(lines, s);
            EXPECT_EQ(l.match, 5u) << r.spoil;
            EXPECT_EQ(l.regular, r.regular) << r.spoil;
        }
    });
}

// ---- Find's record buffer ----

class RecordBuffer : public StoreTest {};

// Without a match, the record buffer holds the last whole entry with the torn rest over
// its start; with none, only the rest is new.
TEST_F(RecordBuffer, HoldsWhatTheLastReadsLeft) {
    const std::string before(sizeof(peop), 'q');
    struct Run {
        std::string bytes, name, want;
    } runs[] = {
        {regular(1000) + line_of(1000).substr(0, 10), "Nobody",
         line_of(1000).substr(0, 10) + record(name_of(999), "1999", "Street 999").substr(10)},
        {regular(1000), name_of(700), record(name_of(700), "1700", "Street 700")},
        {std::string("abc"), "Nobody", "abc" + before.substr(3)},
        {std::string(), "Nobody", before},
    };
    for (const Run& r : runs) {
        write_file(r.bytes);
        std::memcpy(&lud, before.data(), sizeof(peop));
        find(r.name);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&lud), sizeof(peop)), r.want) << r.name;
    }
}

} // namespace
