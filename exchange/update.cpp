// The places an --update gives the contacts imported.
#include "update.h"

#include <algorithm>
#include <cstring>

#include "directory.h"
#include "textfile.h"

namespace exchange {
namespace {

std::string name_of(const peop& e) { return std::string(field_text(e.name)); }

// The directory at path opened (created when missing) and locked, when it holds whole
// entries as Add writes them and nothing else: how many, or false and why not.
bool open_whole_entries(const char* path, const Waiting& waiting, OsFile& f, std::uint64_t& entries, std::string& err) {
    if (!f.open_append(path)) {
        err = "cannot open or create the file";
        return false;
    }
    switch (lock_named(f, waiting)) {
    case Locking::busy:
        err = lock_busy_text();
        return false;
    case Locking::failed: err = "cannot open or create the file"; return false;
    case Locking::locked: break;
    }
    DataEnd end;
    if (!scan(f, end)) {
        err = "cannot read the file";
        return false;
    }
    if (const std::string why = refusal(end); !why.empty()) {
        err = why;
        return false;
    }
    entries = end.chars() / entry_chars;
    if (!end.framed() || end.bytes() != entries * entry_bytes) {
        err = "the file holds more than whole entries (a torn last one, a Ctrl-Z, or CRs that Find and View pass "
              "over); --update rewrites only a file of whole entries as Add writes them";
        return false;
    }
    return true;
}

// Calls f(place, entry) with each of the file's first `entries` entries, read a block at a
// time; false when f did, or reading failed.
template <typename F>
bool each_entry_of(OsFile& file, std::uint64_t entries, F f) {
    constexpr std::uint64_t per_block = 4096;
    std::vector<char> block(per_block * entry_bytes);
    for (std::uint64_t first = 0; first < entries; first += per_block) {
        const std::uint64_t n = std::min(per_block, entries - first);
        const std::size_t bytes = static_cast<std::size_t>(n * entry_bytes);
        if (file.read_at(block.data(), bytes, first * entry_bytes) != static_cast<std::ptrdiff_t>(bytes)) return false;
        for (std::uint64_t k = 0; k < n; ++k) {
            peop e;
            std::memcpy(&e, block.data() + k * entry_bytes, sizeof e);
            if (!f(first + k, e)) return false;
        }
    }
    return true;
}

// The new directory by the plan, put in place of the file's `entries` entries: runs of
// entries that stay copied as they are, the ones replaced and the contacts added written.
bool rewrite_by(UpdatePlan& plan, OsFile& f, std::uint64_t entries, std::uint64_t& added, std::string& err) {
    Rewrite rw(f);
    std::string bytes;
    auto put = [&](const peop& e) {
        char text[entry_chars];
        std::memcpy(text, &e, sizeof e);
        text[sizeof e] = '\n';
        bytes.clear();
        TextFile::encode(text, sizeof text, bytes);
        return rw.write(bytes.data(), bytes.size());
    };
    std::uint64_t run_from = 0;
    bool ok = rw.begin() && each_entry_of(f, entries, [&](std::uint64_t k, const peop& e) {
        peop now;
        if (!plan.place(e, now)) return true;
        const bool copied = rw.copy(run_from * entry_bytes, k * entry_bytes) && put(now);
        run_from = k + 1;
        return copied;
    });
    ok = ok && rw.copy(run_from * entry_bytes, entries * entry_bytes);
    const std::vector<peop> rest = plan.rest();
    for (const peop& e : rest) ok = ok && put(e);
    ok = ok && rw.written().framed() && rw.commit();
    if (!ok) {
        err = rw.error().empty() ? "cannot read the file" : rw.error();
        return false;
    }
    added = rest.size();
    return true;
}

} // namespace

UpdatePlan::UpdatePlan(std::vector<peop> imported) : imported_(std::move(imported)), used_(imported_.size(), 0) {
    for (std::size_t i = 0; i < imported_.size(); ++i) {
        by_key_[entry_key(imported_[i])].push_back(i);
        by_name_[name_of(imported_[i])].push_back(i);
    }
}

void UpdatePlan::see(const peop& entry) {
    const std::uint64_t at = seen_++;
    const auto it = by_key_.find(entry_key(entry));
    if (it == by_key_.end()) return;
    for (std::size_t i : it->second)
        if (!used_[i]) {
            used_[i] = 1;
            held_places_.push_back(at);
            ++unchanged_;
            return;
        }
}

bool UpdatePlan::place(const peop& entry, peop& out) {
    const std::uint64_t at = placed_++;
    if (std::binary_search(held_places_.begin(), held_places_.end(), at)) return false;
    const auto it = by_name_.find(name_of(entry));
    if (it == by_name_.end()) return false;
    std::size_t& next = next_of_name_[it->first];
    while (next < it->second.size() && used_[it->second[next]]) ++next;
    if (next == it->second.size()) return false;
    const peop& with = imported_[it->second[next]];
    used_[it->second[next]] = 1;
    out = entry;
    std::memcpy(out.tele, with.tele, sizeof out.tele);
    std::memcpy(out.adre, with.adre, sizeof out.adre);
    ++replaced_;
    return true;
}

bool update_entries(const char* path, Spool& spool, Updated& done, std::string& err, const Waiting& waiting) {
    done = {};
    std::vector<peop> imported;
    imported.reserve(static_cast<std::size_t>(spool.entries()));
    if (!each_entry(spool, [&](const peop& e) {
            imported.push_back(e);
            return true;
        })) {
        err = "cannot read the entries kept aside";
        return false;
    }
    OsFile f;
    std::uint64_t entries = 0;
    if (!open_whole_entries(path, waiting, f, entries, err)) return false;
    UpdatePlan plan(std::move(imported));
    if (!each_entry_of(f, entries, [&](std::uint64_t, const peop& e) {
            plan.see(e);
            return true;
        })) {
        err = "cannot read the file";
        return false;
    }
    // When every contact is an entry already, the file stays as it is, not even written anew.
    if (!plan.nothing_to_do() && !rewrite_by(plan, f, entries, done.added, err)) return false;
    done.replaced = plan.replaced();
    done.unchanged = plan.unchanged();
    return true;
}

std::vector<peop> UpdatePlan::rest() const {
    std::vector<peop> out;
    for (std::size_t i = 0; i < imported_.size(); ++i)
        if (!used_[i]) out.push_back(imported_[i]);
    return out;
}

} // namespace exchange
