// Duplicates of the directory's entries left out of an import.
#include "duplicates.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "directory.h"

namespace exchange {
namespace {

// Sifts a spool of entries against the directory in passes. The spool's keys are hashed and
// sorted, one reading of the directory collects the keys whose hash is among them, and the spool
// is then read again to count the matches and, if there are any, once more to copy the rest.
// Entries are not compared within the spool, so two equal ones the directory lacks both stay.
std::uint64_t hash_of(const std::string& key) { return std::hash<std::string_view>{}(key); }

// The directory's entries that are among those of the spool (by their key), or false.
bool held_entries(const std::string& path, Spool& in, std::unordered_map<std::uint64_t, std::vector<std::string>>& held,
                  std::string& why) {
    held.clear();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0) return true;
    std::vector<std::uint64_t> imported;  // sorted: 8 bytes an entry
    imported.reserve(static_cast<std::size_t>(in.entries()));
    if (!each_entry(in, [&](const peop& e) {
            imported.push_back(hash_of(entry_key(e)));
            return true;
        })) {
        why = "cannot read the entries kept aside";
        return false;
    }
    std::sort(imported.begin(), imported.end());
    // The directory's entries whose hash is one of those, kept to be compared as they are.
    DirectoryReader dir;
    if (!dir.open(path.c_str())) {
        why = "cannot be read";
        return false;
    }
    while (const peop* e = dir.next()) {
        std::string k = entry_key(*e);
        const std::uint64_t h = hash_of(k);
        // A hash shared by different keys only puts a spare key in the map; the full comparison in
        // not_held decides.
        if (std::binary_search(imported.begin(), imported.end(), h)) held[h].push_back(std::move(k));
    }
    return true;
}

} // namespace

Keep not_held(const std::string& path, Spool& in, std::string& why) {
    // Shared, because the returned test outlives this call and its copies use the same map.
    auto held = std::make_shared<std::unordered_map<std::uint64_t, std::vector<std::string>>>();
    if (!held_entries(path, in, *held, why)) return {};
    return [held](const peop& e) {
        const std::string k = entry_key(e);
        const auto it = held->find(hash_of(k));
        return it == held->end() || std::find(it->second.begin(), it->second.end(), k) == it->second.end();
    };
}

bool without_duplicates(const std::string& path, Spool& in, Spool& out, bool& use_out, std::uint64_t& dropped,
                        std::string& why) {
    dropped = 0;
    use_out = false;
    const Keep keep = not_held(path, in, why);
    if (!keep) return false;
    if (!each_entry(in, [&](const peop& e) {
            dropped += !keep(e);
            return true;
        })) {
        why = "cannot read the entries kept aside";
        return false;
    }
    // Nothing held: out stays untouched and the caller goes on with in.
    if (dropped == 0) return true;
    use_out = true;
    // A held entry gives true without being added, so only a failed add gives false. With 5
    // entries, 2 of them held, dropped is 2 and 3 go into out.
    if (!each_entry(in, [&](const peop& e) { return !keep(e) || out.add(e); })) {
        why = "cannot keep the entries aside";
        return false;
    }
    return true;
}

} // namespace exchange
