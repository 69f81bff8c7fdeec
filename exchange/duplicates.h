// Contacts the directory holds already: an entry of the same name, phone and address (each
// field's text up to its terminator) is a duplicate, and an import passes it over unless
// asked to keep it. Memory grows with the entries imported, not with the directory: their
// keys are hashed first, and only the directory's entries whose hash is among them are
// compared byte for byte.
#pragma once
#include <cstdint>
#include <string>

#include "import.h"

namespace exchange {

// Counts in dropped the entries of in that the directory at path holds already; when there
// are any, the others go into out and use_out is set. A missing or empty directory holds
// nothing. False, with why, when it cannot be read.
bool without_duplicates(const std::string& path, Spool& in, Spool& out, bool& use_out, std::uint64_t& dropped,
                        std::string& why);

// A test true for each entry of in that the directory at path does not hold (as it is
// now); an empty test, with why, when it cannot be read.
Keep not_held(const std::string& path, Spool& in, std::string& why);

} // namespace exchange
