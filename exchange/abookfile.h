// A reader of abook's own address-book file: "[N]" sections of key=value lines (name,
// phone, workphone, mobile, address, address2, city, state, zip, country), comments
// beginning with "#", the "[format]" section passed over.
#pragma once
#include "contact.h"

namespace exchange {

class AbookReader : public ContactReader {
public:
    explicit AbookReader(ByteInput& in) : in_(in) {}
    Read next(Contact& c, Problem& p) override;

private:
    ByteInput& in_;
    std::string line_;
    bool have_line_ = false;  // line_ holds the next section's heading
    long line_at_ = 0;
};

} // namespace exchange
