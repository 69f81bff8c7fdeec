// What karvex-edit does with the directory: reads it once for editing (the snapshot: where
// each entry's bytes lie and its key, not the entries themselves, so that memory stays far
// below the directory's size), matches the lines of the edited text with its entries (an
// entry whose line is left as it is keeps its bytes, wherever the line went), and writes
// the directory anew through the store's rewrite, under the writers' lock: the entries in
// the text's order, then what the snapshot held behind its last entry (a piece the reading
// rules do not show as an entry, a Ctrl-Z and whatever stands behind it), then whatever
// other writers added while the text was edited.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contact.h"
#include "osfile.h"
#include "record.h"
#include "writer.h"

namespace exchange::edit {

class Snapshot {
public:
    // Reads the directory at path, calling each with every entry in file order; each gives
    // the entry's key (edittext.h's render, which also makes its line). A missing file is
    // an empty directory. False (why says why) when it cannot be read.
    bool load(const std::string& path, const std::function<std::uint64_t(const peop&)>& each, std::string& why);

    bool exists() const { return file_.is_open(); }
    std::uint64_t entries() const { return keys_.size(); }
    std::uint64_t key(std::uint64_t i) const { return keys_[i]; }
    // Where entry i's bytes begin in the file (leading stray CRs included); the end of the
    // last entry for i == entries().
    std::uint64_t begin_of(std::uint64_t i) const {
        return offsets_.empty() ? i * entry_bytes : offsets_[static_cast<std::size_t>(i)];
    }
    // The bytes behind the last entry: [entries_end, data_end) are not an entry (fewer than
    // a record's characters, or CRs only); [data_end, size) is a Ctrl-Z and what follows it.
    std::uint64_t entries_end() const { return begin_of(entries()); }
    std::uint64_t data_end() const { return data_end_; }
    std::uint64_t size() const { return size_; }
    bool has_mark() const { return data_end_ < size_; }
    // Whether anything but Ctrl-Z stands behind the first Ctrl-Z.
    bool data_behind_mark() const { return behind_mark_; }
    const OsFile& file() const { return file_; }
    const FileId& id() const { return id_; }
    // Entry i's 67 record bytes (its characters, CRs dropped), read from the file again.
    bool record(std::uint64_t i, peop& e) const;
    // False when no entry has the key; true for every key an entry has (and for about 3 in
    // 100 of the others): eight bits an entry, three of them set for each key.
    bool may_hold(std::uint64_t key) const;

private:
    // The entries by the reading rules, each given to each, up to the first Ctrl-Z (marked)
    // or the file's end (its size then size_ and data_end_); false (why) on a read error.
    bool read_entries(std::uint8_t* buf, const std::function<std::uint64_t(const peop&)>& each, bool& marked,
                      std::string& why);
    // Whether anything but Ctrl-Z stands behind the first one, the file's size taken first.
    void look_behind_mark(std::uint8_t* buf);
    void placed(std::uint64_t begin, std::uint64_t end);
    void make_filter();

    OsFile file_;
    FileId id_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> offsets_;  // empty while every entry is 69 bytes where it should be
    std::vector<std::uint64_t> filter_;
    int filter_shift_ = 58;
    std::uint64_t data_end_ = 0, size_ = 0;
    bool behind_mark_ = false;
};

// Which entry of the snapshot each line of the text keeps. A line is taken for the entry
// that comes next in file order when it has that entry's key (the usual case: a line left
// where it was), else for one of the next few (lines removed before it), else for any entry
// of its key not taken yet (a line moved), the first at or behind the next one in file order
// before the others. A line that keeps none is a new entry. Entries of a key are looked up
// in a table made the first time a line seems to have moved (the snapshot's filter tells at
// once of most new lines that no entry has their key).
class Matcher {
public:
    explicit Matcher(const Snapshot& s);
    // The next entry or one of the few behind it, when it has the key.
    std::optional<std::uint64_t> near(std::uint64_t key);
    // Any entry of the key not taken yet.
    std::optional<std::uint64_t> far(std::uint64_t key);
    // A line that keeps no entry; name, its name's stored bytes.
    void fresh(std::string_view name = {});

    struct Counts {
        std::uint64_t kept = 0, changed = 0, added = 0, removed = 0;
        bool reordered = false;  // entries kept are not in their old order
        bool any() const { return changed || added || removed || reordered; }
    };
    // A new line is counted as a change of an entry no line keeps: one of its name (the
    // first such in file order), else the one it stands in the place of.
    Counts counts() const;

    static constexpr int look_ahead = 8;

private:
    bool used(std::uint64_t i) const { return (used_[i >> 6] >> (i & 63)) & 1; }
    std::uint64_t take(std::uint64_t i);

    const Snapshot& s_;
    std::vector<std::uint64_t> used_;
    std::vector<std::uint32_t> table_;  // entry + 1 by key, made when first needed
    struct Fresh {
        std::uint64_t name;  // its name's hash
        std::uint64_t place;  // the entry in whose place it stands, or none
    };
    std::vector<Fresh> fresh_lines_;
    std::uint64_t next_ = 0, pair_ = 0, kept_ = 0, last_ = 0;
    bool reordered_ = false;
};

// One line of the edited text as the editing takes it.
struct Step {
    enum class Kind { comment, keep, add, problem } kind = Kind::comment;
    long line = 0;                // in the text
    std::uint64_t entry = 0;      // keep: the snapshot's entry
    peop e{};                     // add: the new entry
    std::vector<Problem> problems;  // problem: why; add: what was changed to make the entry
};

// The edited text read line by line, each line matched and checked.
class TextPass {
public:
    TextPass(const Snapshot& s, std::FILE* text) : in_(text), matcher_(s) {}
    // The next line; false at the text's end (failed() tells a read error).
    bool next(Step& step);
    bool failed() const { return in_.failed(); }
    // The line just read, as it stands, and whether it is a mark of an earlier check.
    const std::string& text() const { return line_; }
    bool is_mark() const;
    const Matcher& matcher() const { return matcher_; }

private:
    ByteInput in_;
    Matcher matcher_;
    std::string line_, canon_, why_;
    std::vector<Problem> problems_;
};

// The new directory's entries, in order: keep(i) the snapshot's entry i as its bytes
// stand, add(e) a new one as Add writes it.
class Entries {
public:
    virtual ~Entries() = default;
    virtual bool keep(std::uint64_t i) = 0;
    virtual bool add(const peop& e) = 0;
};
// Gives the entries; false to give up: nothing is written.
using Body = std::function<bool(Entries& out)>;

struct WriteBack {
    // given_up: the body gave up, with no error of the write.
    enum class Result { written, given_up, busy, changed, failed } result = Result::failed;
    std::string why;               // when not written
    std::uint64_t meanwhile = 0;   // entries other writers added since the snapshot, kept
    std::string backup;            // the previous file's name, "" when there was none
};

// Writes the directory at path anew from the snapshot: body's entries, then the bytes
// behind the snapshot's entries, then what other writers added since it was read (found
// under the writers' lock; a directory that another program wrote anew otherwise, removed
// or made shorter meanwhile is not written over: changed). The previous file is kept as
// NAME~.
WriteBack write_back(const Snapshot& s, const std::string& path, const Body& body, const Waiting& waiting = {});

// Marks in repeats each entry whose name, phone and address (their stored text) are those of
// an earlier entry; how many. why says when the directory could not be read again.
std::uint64_t find_repeats(const Snapshot& s, std::vector<bool>& repeats, std::string& why);

} // namespace exchange::edit
