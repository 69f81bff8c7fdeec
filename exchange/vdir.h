// A vdir (the folder layout of vdirsyncer and khard): one vCard file a contact, named by
// its UID. The export writes one for each entry, with the UID made from the entry's name
// and how many entries of that name come before it, so that the same entry keeps its file
// from export to export even when its phone or address changed; a file whose card is
// already as it would be written is left as it is (a sync then sees nothing to do). The
// import reads every .vcf file of such a folder, in the order of their names.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "export.h"
#include "record.h"

namespace exchange {

class VdirWriter {
public:
    // Into the folder dir (made when missing). False, with why, when it cannot be.
    bool open(const std::string& dir, std::string& why);
    // One entry's card; false, with why, when it could not be written.
    bool entry(const peop& e, std::string& why);
    std::uint64_t written() const { return written_; }
    std::uint64_t unchanged() const { return unchanged_; }

private:
    std::string dir_;
    std::vector<char> card_;
    Sink sink_{card_};
    Exporter exporter_{Format::vcard, sink_};
    std::unordered_map<std::string, std::uint64_t> seen_;  // names, and how many so far
    std::uint64_t written_ = 0, unchanged_ = 0;
};

// The .vcf files of the folder dir, by name; false, with why, when it cannot be read.
bool vdir_files(const std::string& dir, std::vector<std::string>& files, std::string& why);

} // namespace exchange
