// A reader of CSV files (RFC 4180): fields separated by commas, records by CR LF or a line
// feed, double-quoted fields that may hold commas, quotes ("") and line breaks, a UTF-8
// byte-order mark at the start passed over. Which column holds what comes from the header
// row (name, phone, address and their usual spellings in other address books' exports),
// or is given by the caller when the file has no header.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "contact.h"

namespace exchange {

enum class Column { skip, name, first, middle, last, phone, address };

// Parses a list like "name,,phone" (an empty item or "-" is a column left out); false for
// an unknown column name.
bool parse_columns(std::string_view list, std::vector<Column>& columns);

class CsvReader : public ContactReader {
public:
    // columns empty: taken from the header row.
    CsvReader(ByteInput& in, std::vector<Column> columns)
        : in_(in), columns_(std::move(columns)), header_(columns_.empty()) {}
    Read next(Contact& c, Problem& p) override;

private:
    enum class End { field, record, input };
    int get();
    int peek();
    // One field into keep (when not null, at most value_limit bytes); how it ended.
    End field(std::string* keep, bool& overlong, bool& bad_quote, Problem& p, bool& fatal);
    Read read_header(Problem& p);

    ByteInput& in_;
    std::vector<Column> columns_;
    bool header_;
    bool started_ = false, done_ = false;
    long line_ = 1;
};

} // namespace exchange
