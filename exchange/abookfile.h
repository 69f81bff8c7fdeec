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
    struct Item;
    // To the next item's heading ("[N]"): Read::contact once there.
    Read to_heading(Problem& p);
    // The lines of the item begun, up to the next item's heading or the end.
    void read_item(Item& item);
    // The lines of another section ([format]), up to the next item's heading or the end.
    void pass_section();

    ByteInput& in_;
    std::string line_;
    bool have_line_ = false;  // line_ holds the next section's heading
    long line_at_ = 0;
};

} // namespace exchange
