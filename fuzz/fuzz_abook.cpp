// Fuzz target for the reader of abook's own file: the input read to its end (every contact
// made into an entry that keeps within its fields, never a crash or a hang), and a record
// made from its first bytes exported as abook's file and read back to the same bytes.
#include <cstdint>

#include "abookfile.h"
#include "fuzz_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_exchange::read_then_round_trip<exchange::AbookReader>(data, size, exchange::Format::abook);
}
