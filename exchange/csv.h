// A reader of CSV files (RFC 4180) as address books write them: fields separated by commas,
// semicolons or tabs (whichever the first row has most of, outside quotes), records by
// CR LF, a line feed or a CR, double-quoted fields that may hold the separator, quotes ("")
// and line breaks. Blanks around a field are not part of it; inside quotes they are.
// Which column holds what comes from the header row: name, phone and address and their
// usual spellings, and the headers of Google Contacts (both its layouts), Outlook and
// Thunderbird, whose phones (" ::: " between several values of one kind) and address parts
// (street, city, region, postcode, country, joined as the vCard reader joins ADR) are
// taken; or the caller gives the columns when the file has no header.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "contact.h"

namespace exchange {

// What one column holds.
enum class Role : std::uint8_t {
    skip, name, first, middle, last, prefix, suffix, org,
    phone,        // a number of a kind given by the header
    phone_type,   // the kind of the numbers of a group (Google's "Phone 1 - Type")
    phone_value,  // the numbers of a group
    address,      // a whole address
    address_type, // the kind of an address group
    address_part, // one part of an address group
};

struct Column {
    Role role = Role::skip;
    Kind kind = Kind::other;
    int rank = not_preferred;
    int group = -1;  // phones and addresses of a Google group, an Outlook or Thunderbird address
    int part = 0;    // of an address: PO box, extended, street, street 2, street 3, city, region, postcode, country
    bool several = false;  // Google's numbered columns: several values of one kind, " ::: " between
};

// The column a header names (Column{} for one not used).
Column column_of(std::string_view heading, std::vector<std::string>& groups);

// Parses a list like "name,,phone" (an empty item or "-" is a column left out); false for
// an unknown column name.
bool parse_columns(std::string_view list, std::vector<Column>& columns);

class CsvReader : public ContactReader {
public:
    // columns empty: taken from the header row.
    CsvReader(ByteInput& in, std::vector<Column> columns)
        : in_(in), columns_(std::move(columns)), header_(columns_.empty()) {}
    Read next(Contact& c, Problem& p) override;

    // The separator found in the first row.
    char separator() const { return sep_; }

private:
    enum class End { field, record, input };
    int get();
    int peek();
    // One field into keep (when not null, at most value_limit bytes); how it ended.
    End field(std::string* keep, bool& overlong, bool& bad_quote, Problem& p, bool& fatal);
    Read read_header(Problem& p);
    // The first look at the input: its separator, and its header when the columns come from it.
    Read start(Problem& p);
    // One record's fields into values_ and lines_ (those of the used columns): Read::contact,
    // a problem with the record, or Read::fatal. blank: it held no field at all.
    Read read_record(long begin, Problem& p, bool& blank);
    struct Record;
    void take_column(std::size_t k, Contact& c, Record& r);
    // The contact made of the record's fields.
    void assemble(Contact& c);

    ByteInput& in_;
    std::vector<Column> columns_;
    std::vector<std::string> groups_;  // the names of the groups, by number
    bool header_;
    bool started_ = false, done_ = false;
    char sep_ = ',';
    long line_ = 1;
    std::vector<std::string> values_;  // this record's fields of the used columns
    std::vector<long> lines_;          // where each began
};

} // namespace exchange
