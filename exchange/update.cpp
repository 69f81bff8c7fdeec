// The places an --update gives the contacts imported.
#include "update.h"

#include <algorithm>
#include <cstring>

#include "directory.h"

namespace exchange {
namespace {

std::string name_of(const peop& e) { return std::string(field_text(e.name)); }

std::string key_of(const peop& e) {
    std::string k = name_of(e);
    k += '\0';
    k += field_text(e.tele);
    k += '\0';
    k += field_text(e.adre);
    return k;
}

} // namespace

UpdatePlan::UpdatePlan(std::vector<peop> imported) : imported_(std::move(imported)), used_(imported_.size(), 0) {
    for (std::size_t i = 0; i < imported_.size(); ++i) {
        by_key_[key_of(imported_[i])].push_back(i);
        by_name_[name_of(imported_[i])].push_back(i);
    }
}

void UpdatePlan::see(const peop& entry) {
    const std::uint64_t at = seen_++;
    const auto it = by_key_.find(key_of(entry));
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

std::vector<peop> UpdatePlan::rest() const {
    std::vector<peop> out;
    for (std::size_t i = 0; i < imported_.size(); ++i)
        if (!used_[i]) out.push_back(imported_[i]);
    return out;
}

} // namespace exchange
