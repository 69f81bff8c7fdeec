// The writers of the directory file: the lock on what the name leads to, the reading rules
// at the file's end, the one policy for adding entries, appending and rewriting.
#include "writer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr std::uint8_t cr = dat_cr, end_mark = dat_end_mark;

// How many of the n bytes at p are b. Counted in runs of 64 bytes, which the compilers
// turn into vector code at every optimisation level that matters (a loop of unknown length
// they leave byte by byte at -O2), into a byte, which needs no widening there.
std::size_t count_of(const std::uint8_t* p, std::size_t n, std::uint8_t b) {
    std::size_t count = 0, i = 0;
    for (; i + 64 <= n; i += 64) {
        std::uint8_t run = 0;
        for (std::size_t j = 0; j < 64; ++j) run += p[i + j] == b;
        count += run;
    }
    for (; i < n; ++i) count += p[i] == b;
    return count;
}

// A hash of the bytes written, to tell that they read back the same: 32-byte pieces in
// four lanes (one chain of multiplications would leave the processor waiting), folded
// together, then 64-bit words, then the last few bytes.
std::uint64_t mix(std::uint64_t h, const char* p, std::size_t n) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::size_t i = 0;
    if (n >= 32) {
        std::uint64_t a = h, b = h ^ 0x243F6A8885A308D3ull, c = h ^ 0x13198A2E03707344ull, d = h ^ 0xA4093822299F31D0ull;
        for (; i + 32 <= n; i += 32) {
            std::uint64_t w[4];
            std::memcpy(w, p + i, 32);
            a = (a ^ w[0]) * k;
            b = (b ^ w[1]) * k;
            c = (c ^ w[2]) * k;
            d = (d ^ w[3]) * k;
            a ^= a >> 29;
            b ^= b >> 29;
            c ^= c >> 29;
            d ^= d >> 29;
        }
        for (const std::uint64_t lane : {a, b, c, d}) h = ((h ^ lane) * k) ^ (h >> 31);
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * k;
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ static_cast<std::uint8_t>(p[i])) * k;
    return h;
}

std::string system_error(const std::string& what) {
    const int e = errno;
    return e ? what + ": " + std::strerror(e) : what;
}

std::string hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return s;
}

} // namespace

// ---- The writers' lock ----

std::string lock_busy_text() {
    return "another writer has held the writers' lock for " + std::to_string(lock_wait_ms / 1000) + " seconds";
}

Locking lock_named(OsFile& f, const Waiting& waiting) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(lock_wait_ms);
    // The file was opened before the user typed the entry (or the import read its inputs);
    // meanwhile its name may have come to lead elsewhere. The look is made under the lock,
    // so that no other writer can move in between.
    for (int tries = 0;; ++tries) {
        if (!f.is_open()) return Locking::failed;
        while (f.try_lock() == LockTry::held_elsewhere) {
            if (clock::now() >= deadline) return Locking::busy;
            if (waiting) waiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(lock_try_every_ms));
        }
        if (f.still_named()) return Locking::locked;
        f.unlock();
        if (tries == 3 || !f.reopen_append()) return Locking::failed;
    }
}

// ---- The reading rules at the file's end ----

void DataEnd::feed(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t i = 0;
    if (mark_at_ < 0) {
        const void* z = std::memchr(p, end_mark, n);
        const std::size_t in_data = z ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - p) : n;
        if (in_data > 0) {
            chars_ += in_data - count_of(p, in_data, cr);
            ends_in_cr_ = p[in_data - 1] == cr;
        }
        if (z) {
            mark_at_ = static_cast<std::int64_t>(bytes_ + in_data);
            i = in_data + 1;
        } else {
            i = n;
        }
    }
    for (; i < n && !behind_mark_; ++i) behind_mark_ = p[i] != end_mark;
    bytes_ += n;
}

bool scan(const OsFile& f, DataEnd& end) {
    constexpr std::size_t block = std::size_t{256} * 1024;
    std::unique_ptr<char[]> buf(new char[block]);
    for (;;) {
        const std::ptrdiff_t n = f.read_at(buf.get(), block, end.bytes());
        if (n < 0) return false;
        if (n == 0) return true;
        end.feed(buf.get(), static_cast<std::size_t>(n));
    }
}

// ---- The one policy ----

AddPlan plan_addition(const DataEnd& end) {
    AddPlan plan;
    if (end.data_behind_mark()) {
        plan.way = AddPlan::Way::refuse;
        return plan;
    }
    if (end.mark_at() >= 0) plan.way = AddPlan::Way::rewrite;
    constexpr std::size_t record = sizeof(peop);
    if (const std::size_t rest = end.rest(); rest > 0) {
        if (rest < record) plan.completion.assign(record - rest, '\0');
        // A record whose line end lost its LF (its CR is the last byte) gets the LF alone.
        plan.completion += rest == record && end.ends_in_cr() ? "\n" : "\r\n";
    }
    return plan;
}

std::string refusal(const DataEnd& end) {
    if (!end.data_behind_mark()) return "";
    return "the Ctrl-Z at byte " + std::to_string(end.mark_at() + 1) + " (behind entry " +
           std::to_string(end.chars() / entry_chars) + ") ends the data, and more than end marks stands behind it: "
           "entries added would be hidden from Find and View";
}

namespace {

Added appended(OsFile& f, const DataEnd& end, const AddPlan& plan, const EntrySource& entries, WriteCall write,
               std::string& why) {
    Appender add(f, write);
    // The completion goes out in the same write as the first entries; every byte written is
    // kept, to be compared with what reads back.
    std::string ours = plan.completion;
    bool first = true;
    const bool put = entries([&](const void* data, std::size_t n) {
        const std::size_t from = first ? 0 : ours.size();
        ours.append(static_cast<const char*>(data), n);
        first = false;
        return add.append(ours.data() + from, ours.size() - from);
    });
    if (first) return Added::added;  // nothing to add
    if (!put) {
        why = system_error("writing failed");
        add.rollback();
        return Added::failed;
    }
    if (!add.commit()) {
        why = system_error("the disk refused the entries");
        return Added::failed;
    }
    // What reads back: our bytes where they were written, and the reading rules there. A
    // writer that does not take the lock may have written in between: its bytes count.
    std::uint64_t start = 0, stop = 0;
    DataEnd at = end;
    std::string back(ours.size(), '\0');
    bool ok = add.placed(start, stop) && stop - start == ours.size() && start >= end.bytes();
    if (ok && start > end.bytes()) {
        std::string between(static_cast<std::size_t>(start - end.bytes()), '\0');
        ok = f.read_at(between.data(), between.size(), end.bytes()) == static_cast<std::ptrdiff_t>(between.size());
        at.feed(between.data(), between.size());
    }
    ok = ok && f.read_at(back.data(), back.size(), start) == static_cast<std::ptrdiff_t>(back.size()) && back == ours;
    at.feed(ours.data(), plan.completion.size());
    ok = ok && at.framed();
    at.feed(ours.data() + plan.completion.size(), ours.size() - plan.completion.size());
    ok = ok && at.framed();
    if (!ok) {
        why = "the entries do not read back where they were written";
        add.rollback();
        return Added::failed;
    }
    return Added::added;
}

Added rewritten(OsFile& f, const DataEnd& end, const AddPlan& plan, const EntrySource& entries, WriteCall write,
                std::string& why) {
    Rewrite rw(f, write);
    // The data, made whole; the entries; then the end marks that stood behind the data.
    bool ok = rw.begin() && rw.copy(0, end.data_bytes()) && rw.write(plan.completion.data(), plan.completion.size());
    ok = ok && rw.written().framed();
    ok = ok && entries([&](const void* data, std::size_t n) { return rw.write(data, n); });
    ok = ok && rw.written().framed();
    ok = ok && rw.copy(end.data_bytes(), end.bytes()) && rw.commit();
    if (!ok) {
        why = rw.error().empty() ? "the entries could not be had" : rw.error();
        return Added::failed;
    }
    return Added::added;
}

} // namespace

Added add_entries(OsFile& f, const EntrySource& entries, bool whole_file, const Waiting& waiting, WriteCall write,
                  std::string* why) {
    std::string said;
    auto result = [&](Added a, std::string s) {
        if (why) *why = std::move(s);
        return a;
    };
    switch (lock_named(f, waiting)) {
    case Locking::busy:
        return result(Added::busy, lock_busy_text());
    case Locking::failed: return result(Added::failed, system_error("cannot open or create the file"));
    case Locking::locked: break;
    }
    DataEnd end;
    if (!scan(f, end)) return result(Added::failed, system_error("cannot read the file"));
    const AddPlan plan = plan_addition(end);
    if (plan.way == AddPlan::Way::refuse) return result(Added::refused, refusal(end));
    const Added a = plan.way == AddPlan::Way::rewrite || whole_file ? rewritten(f, end, plan, entries, write, said)
                                                                     : appended(f, end, plan, entries, write, said);
    return result(a, said);
}

// ---- Appending ----

bool Appender::append(const void* data, std::size_t n) {
    if (failed_ || done_) return false;
    const std::ptrdiff_t w = write_(f_, data, n);
    if (w > 0) {
        const auto got = static_cast<std::uint64_t>(w);
        std::uint64_t at = 0;
        // With a file opened for adding, the position after a write is where it ended; an
        // unknown position leaves nothing that could safely be cut.
        if (f_.position(at) && at >= got) {
            if (ours_ == 0) {
                start_ = at - got;
                placed_ = true;
            }
            end_ = at;
        } else {
            placed_ = false;
        }
        ours_ += got;
    }
    if (w != static_cast<std::ptrdiff_t>(n)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool Appender::commit() {
    if (done_) return false;
    if (!failed_ && f_.sync()) {
        done_ = true;
        return true;
    }
    rollback();
    return false;
}

bool Appender::placed(std::uint64_t& start, std::uint64_t& end) const {
    if (!placed_ || end_ - start_ != ours_) return false;
    start = start_;
    end = end_;
    return true;
}

void Appender::rollback() {
    if (rolled_back_) return;
    rolled_back_ = done_ = true;
    if (ours_ == 0 || !placed_) return;
    // Ours alone when our bytes lie together and nothing stands behind them.
    std::uint64_t size = 0;
    if (end_ - start_ == ours_ && f_.size(size) && size == end_) {
        if (f_.truncate(start_)) f_.sync();
    }
}

// ---- Rewriting ----

Rewrite::Rewrite(OsFile& current, WriteCall write_call) : current_(current), write_(write_call) {}

bool Rewrite::fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    failed_ = true;
    return false;
}

bool Rewrite::begin() {
    abandon();
    error_.clear();
    failed_ = false;
    written_ = DataEnd{};
    hash_ = 0;
    used_ = 0;
    if (!current_.is_open() || !current_.size(size_at_begin_)) return fail(system_error("cannot look at the file"));
    // Beside the file itself, where the name is a symbolic link: the rename puts the new file
    // in the target's place and leaves the link as it is.
    target_ = os_link_target(current_.name());
    remove_leftovers();
    for (int tries = 0; tries < 8 && !next_.is_open(); ++tries) {
        new_name_ = target_ + ".new-" + hex(os_unique());
        errno = 0;
        // Made and noted in one step, so that a signal that ends the program removes it.
        const bool made = os_whole_step([this] {
            if (!next_.create_beside(new_name_.c_str(), current_)) return false;
            os_note_new_file(new_name_.c_str());
            return true;
        });
        if (made) break;
        if (errno != EEXIST) {
            new_name_.clear();
            return fail(system_error("cannot make a new file beside it"));
        }
    }
    if (!next_.is_open()) return fail("cannot make a new file beside it");
    buf_.reset(new char[block]);
    return true;
}

// The new file of a rewrite that was killed (SIGKILL, a power loss) is still there: only a
// writer that holds the lock writes one, so under the lock any such file is a leftover.
void Rewrite::remove_leftovers() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(target_);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string mine = target.filename().string() + ".new-", backup = target.filename().string() + "~.new-";
    std::vector<fs::path> old;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.rfind(mine, 0) == 0 || n.rfind(backup, 0) == 0) old.push_back(it->path());
    }
    for (const fs::path& p : old) os_remove(p.string().c_str());
}

bool Rewrite::flush() {
    if (used_ == 0) return true;
    hash_ = mix(hash_, buf_.get(), used_);
    std::size_t at = 0;
    while (at < used_) {
        errno = 0;
        const std::ptrdiff_t w = write_(next_, buf_.get() + at, used_ - at);
        if (w <= 0) return fail(system_error("writing the new file failed"));
        at += static_cast<std::size_t>(w);
    }
    used_ = 0;
    next_.start_writeback();  // so that the sync at the commit waits for less
    return true;
}

bool Rewrite::write(const void* data, std::size_t n) {
    if (failed_ || !next_.is_open()) return fail("no new file");
    written_.feed(data, n);
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const std::size_t take = std::min(n, block - used_);
        std::memcpy(buf_.get() + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
        if (used_ == block && !flush()) return false;
    }
    return true;
}

bool Rewrite::copy(std::uint64_t from, std::uint64_t to) {
    if (failed_ || !next_.is_open()) return fail("no new file");
    // Read straight into the block, however short the piece.
    while (from < to) {
        if (used_ == block && !flush()) return false;
        const std::uint64_t left = to - from;
        const std::size_t room = block - used_;
        const std::ptrdiff_t n = current_.read_at(buf_.get() + used_, left < room ? static_cast<std::size_t>(left) : room, from);
        if (n <= 0) return fail(system_error("cannot read the file"));
        written_.feed(buf_.get() + used_, static_cast<std::size_t>(n));
        used_ += static_cast<std::size_t>(n);
        from += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool Rewrite::commit(bool keep_old) {
    if (failed_ || !next_.is_open()) return fail("no new file");
    if (!flush()) return false;
    // A writer that does not take the lock may have added to the old file meanwhile: those
    // bytes would be lost with it.
    std::uint64_t now = 0;
    if (!current_.size(now) || now != size_at_begin_)
        return fail("the file was changed meanwhile by a program that does not take the writers' lock");
    errno = 0;
    if (!next_.sync()) return fail(system_error("the disk refused the new file"));
    // Read back whole, in the same blocks as it was written.
    std::uint64_t at = 0, h = 0;
    for (;;) {
        std::size_t got = 0;
        while (got < block) {
            const std::ptrdiff_t n = next_.read_at(buf_.get() + got, block - got, at + got);
            if (n < 0) return fail(system_error("cannot read the new file back"));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == 0) break;
        h = mix(h, buf_.get(), got);
        at += got;
        if (got < block) break;
    }
    if (at != written_.bytes() || h != hash_) return fail("the new file does not read back as it was written");
    if (keep_old) {
        // A second name for the old file first, then that name put in the place of an older
        // one: NAME~ is never missing either, and no caught signal leaves the spare name.
        const std::string backup = target_ + "~", spare = backup + ".new-" + hex(os_unique());
        const bool kept = os_whole_step([&] {
            if (!os_link_or_copy(target_.c_str(), spare.c_str())) return false;
            const bool replaced = os_replace(spare.c_str(), backup.c_str());
            // Where NAME~ is a name of the old file already (a rewrite killed between the two
            // steps), the rename leaves both names as they were: the spare one goes too.
            const int e = errno;
            os_remove(spare.c_str());
            errno = e;
            return replaced;
        });
        if (!kept) return fail(system_error("cannot keep the old file as " + backup));
    }
    if (!os_replace(new_name_.c_str(), target_.c_str())) return fail(system_error("cannot put the new file in place"));
    os_note_new_file(nullptr);
    new_name_.clear();
    next_.close();
    buf_.reset();
    if (!os_sync_folder_of(target_))
        return fail(system_error("the new file is in place, but its folder could not be synced"));
    return true;
}

void Rewrite::abandon() {
    if (!new_name_.empty()) {
        next_.close();
        os_remove(new_name_.c_str());
        os_note_new_file(nullptr);
        new_name_.clear();
    }
    next_.close();
    buf_.reset();
}
