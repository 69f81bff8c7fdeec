// Fuzz target for the CSV reader: the input read as a CSV file to its end, with its header
// and with the columns given (every contact made into an entry that keeps within its
// fields, never a crash or a hang), and a record made from its first bytes exported as CSV
// and read back to the same bytes.
#include <cstdint>
#include <cstdio>

#include "csv.h"
#include "fuzz_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::tmpfile();
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    for (const std::vector<exchange::Column>& columns :
         {std::vector<exchange::Column>{},
          std::vector<exchange::Column>{{exchange::Role::name}, {}, {exchange::Role::phone}, {exchange::Role::address}}}) {
        std::rewind(f);
        exchange::ByteInput in(f);
        exchange::CsvReader reader(in, columns);
        fuzz_exchange::read_all(reader);
    }
    std::fclose(f);

    peop e;
    if (fuzz_exchange::record_from(data, size, e)) {
        std::FILE* out = fuzz_exchange::exported(exchange::Format::csv, e);
        exchange::ByteInput in(out);
        exchange::CsvReader reader(in, {});
        fuzz_exchange::round_trip(reader, e);
        std::fclose(out);
    }
    return 0;
}
