// Fuzz target for the vCard reader: the input read as a vCard file to its end (every
// contact made into an entry that keeps within its fields, never a crash or a hang), and
// a record made from its first bytes exported as vCard and read back to the same bytes.
#include <cstdint>

#include "fuzz_exchange.h"
#include "vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_exchange::read_then_round_trip<exchange::VcardReader>(data, size, exchange::Format::vcard);
}
