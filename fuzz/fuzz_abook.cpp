// Fuzz target for the reader of abook's own file: the input read to its end (every contact
// made into an entry that keeps within its fields, never a crash or a hang), and a record
// made from its first bytes exported as abook's file and read back to the same bytes.
#include <cstdint>
#include <cstdio>

#include "abookfile.h"
#include "fuzz_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::tmpfile();
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::rewind(f);
    {
        exchange::ByteInput in(f);
        exchange::AbookReader reader(in);
        fuzz_exchange::read_all(reader);
    }
    std::fclose(f);

    peop e;
    if (fuzz_exchange::record_from(data, size, e)) {
        std::FILE* out = fuzz_exchange::exported(exchange::Format::abook, e);
        exchange::ByteInput in(out);
        exchange::AbookReader reader(in);
        fuzz_exchange::round_trip(reader, e);
        std::fclose(out);
    }
    return 0;
}
