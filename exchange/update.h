// What karvex-import --update makes of the directory: each contact imported takes the place
// of the entry of its name, with its phone and address, instead of being added. A contact
// that is an entry already (name, phone and address) changes nothing; the other contacts of
// a name then take the places of the other entries of that name, in file order; a contact
// whose name no entry has is added at the end. Memory grows with the contacts imported,
// not with the directory.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "import.h"
#include "record.h"
#include "writer.h"

namespace exchange {

class UpdatePlan {
public:
    // The contacts imported, as entries, in order.
    explicit UpdatePlan(std::vector<peop> imported);

    // Two looks at the directory's entries, in file order: first every entry (to find the
    // contacts it holds already), then every entry again, each given its place.
    void see(const peop& entry);
    // The entry at the next place: as it was (false), or into out with the phone and
    // address of the contact that takes its place (true): its name's bytes stay as they are.
    bool place(const peop& entry, peop& out);
    // After the second look: the contacts that take no entry's place, to be added.
    std::vector<peop> rest() const;

    std::uint64_t unchanged() const { return unchanged_; }  // contacts the directory held
    // After the first look: every contact is an entry already, so nothing changes.
    bool nothing_to_do() const { return unchanged_ == imported_.size(); }
    std::uint64_t replaced() const { return replaced_; }

private:
    std::vector<peop> imported_;
    std::vector<char> used_;  // by index of imported_: held already, or placed
    std::unordered_map<std::string, std::vector<std::size_t>> by_key_, by_name_;
    std::unordered_map<std::string, std::size_t> next_of_name_;  // the next of a name to place
    std::vector<std::uint64_t> held_places_;  // places of entries that a contact matched exactly
    std::uint64_t seen_ = 0, placed_ = 0, unchanged_ = 0, replaced_ = 0;
};

// What an update did.
struct Updated {
    std::uint64_t replaced = 0, added = 0, unchanged = 0;
};

// Puts the spool's entries into the directory at path (created when missing) by the plan
// above, under the writers' lock, as the store's rewrite: the entries that stay are copied
// as they are, the ones replaced and added written, the new file put in place whole. Only
// a directory of whole entries as Add writes them (67 bytes and CR LF each, no Ctrl-Z) is
// updated. On failure, err says why, and the file is as it was.
bool update_entries(const char* path, Spool& spool, Updated& done, std::string& err, const Waiting& waiting = {});

} // namespace exchange
