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

// An entry's three texts, a NUL between them.
std::string key_of(const peop& e) {
    std::string k(field_text(e.name));
    k += '\0';
    k += field_text(e.tele);
    k += '\0';
    k += field_text(e.adre);
    return k;
}

std::uint64_t hash_of(const std::string& key) { return std::hash<std::string_view>{}(key); }

// Calls f with each entry of the spool, as its record.
template <typename F>
bool each_entry(Spool& spool, F f) {
    return spool.each_chunk([&](const char* data, std::size_t n) {
        for (std::size_t at = 0; at + entry_bytes <= n; at += entry_bytes) {
            peop e;
            std::memcpy(&e, data + at, sizeof e);
            if (!f(e)) return false;
        }
        return true;
    });
}

// The directory's entries that are among those of the spool (by their key), or false.
bool held_entries(const std::string& path, Spool& in, std::unordered_map<std::uint64_t, std::vector<std::string>>& held,
                  std::string& why) {
    held.clear();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0) return true;
    std::vector<std::uint64_t> imported;  // sorted: 8 bytes an entry
    imported.reserve(static_cast<std::size_t>(in.entries()));
    if (!each_entry(in, [&](const peop& e) {
            imported.push_back(hash_of(key_of(e)));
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
        std::string k = key_of(*e);
        const std::uint64_t h = hash_of(k);
        if (std::binary_search(imported.begin(), imported.end(), h)) held[h].push_back(std::move(k));
    }
    return true;
}

} // namespace

Keep not_held(const std::string& path, Spool& in, std::string& why) {
    auto held = std::make_shared<std::unordered_map<std::uint64_t, std::vector<std::string>>>();
    if (!held_entries(path, in, *held, why)) return {};
    return [held](const peop& e) {
        const std::string k = key_of(e);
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
    if (dropped == 0) return true;
    use_out = true;
    if (!each_entry(in, [&](const peop& e) { return !keep(e) || out.add(e); })) {
        why = "cannot keep the entries aside";
        return false;
    }
    return true;
}

} // namespace exchange
