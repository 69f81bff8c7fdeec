// A reader of karvex-export's text format: one entry a line, its name, phone and address
// separated by tabs, each field exactly as it stands (nothing trimmed or unescaped: the
// export writes no tab or line end inside a field). A CR before the line feed is dropped.
#pragma once
#include <string>

#include "contact.h"

namespace exchange {

class TextReader : public ContactReader {
public:
    explicit TextReader(ByteInput& in) : in_(in) {}
    Read next(Contact& c, Problem& p) override;

private:
    ByteInput& in_;
    std::string line_;
};

} // namespace exchange
