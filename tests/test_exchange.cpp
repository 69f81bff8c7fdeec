// Tests of the exchange library behind karvex-export and karvex-import: the code page's
// stored text both ways, the text stream's measure of the data, the four writers, the
// vCard, CSV and abook readers, contacts made into entries, and the import's append (whole
// entries in each write, the file put back when a write fails).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "abookfile.h"
#include "convert.h"
#include "cp437.h"
#include "storedtext.h"
#include "csv.h"
#include "directory.h"
#include "duplicates.h"
#include "export.h"
#include "import.h"
#include "textfile.h"
#include "tsv.h"
#include "unicode.h"
#include "update.h"
#include "vcard.h"

namespace {

using namespace exchange;

// Binary mode keeps CR LF and the Ctrl-Z byte 0x1A as they are on Windows, so byte comparisons
// hold there too. A file that cannot be opened gives an empty string rather than an error, which
// is why the producer test asserts that what it read is not empty.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates, so a second call on the same path replaces the earlier content. Tests that loop over
// cases, or play another writer, rely on this to set the whole file.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Fills an entry with raw code page bytes, not UTF-8: é has to be passed as 0x82. The
// value-initialised entry supplies the zeros behind shorter text. Longer text is cut at the
// field's size, so a name of 15 bytes or more leaves no terminator in the field.
peop make(std::string_view name, std::string_view tele, std::string_view adre) {
    peop e{};
    std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
    std::memcpy(e.tele, tele.data(), std::min(tele.size(), sizeof e.tele));
    std::memcpy(e.adre, adre.data(), std::min(adre.size(), sizeof e.adre));
    return e;
}

// The 69 bytes on disk of an entry.
std::string entry_bytes_of(const peop& e) { return std::string(reinterpret_cast<const char*>(&e), sizeof e) + "\r\n"; }

// A temporary directory for files, removed at the end.
class TempDir : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so every test has a directory of its own and may count
    // the files in it.
    void SetUp() override {
        // A new directory of a name no other run has (std::filesystem, so that the Windows
        // build makes it too).
        std::random_device random;
        // create_directory gives false when the name is already taken, and the loop then tries
        // another random number, up to 100 times. Other errors throw, which gtest reports as a
        // failure.
        for (int tries = 0; tries < 100 && dir_.empty(); ++tries) {
            const auto d = std::filesystem::temp_directory_path() / ("karvex-exchange-" + std::to_string(random()));
            if (std::filesystem::create_directory(d)) dir_ = d;
        }
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        // With an error_code, a file that cannot be deleted is passed over instead of throwing out
        // of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

// ---- Code page 437 as stored text ----

TEST(StoredText, LettersAreTheirCharactersAndControlBytesAreReplacementCharacters) {
    struct Case {
        unsigned char byte;
        const char* utf8;
    } cases[] = {
        {'A', "A"},          {' ', " "},          {0x82, "\xC3\xA9"} /* é */, {0x81, "\xC3\xBC"} /* ü */,
        {0xA4, "\xC3\xB1"} /* ñ */, {0x9C, "\xC2\xA3"} /* £ */, {0xE1, "\xC3\x9F"} /* ß */,
        {0xFF, "\xC2\xA0"} /* no-break space */, {0xC4, "\xE2\x94\x80"} /* ─ */,
        {0x00, "\xEF\xBF\xBD"}, {0x01, "\xEF\xBF\xBD"}, {0x09, "\xEF\xBF\xBD"}, {0x0A, "\xEF\xBF\xBD"},
        {0x1A, "\xEF\xBF\xBD"}, {0x1F, "\xEF\xBF\xBD"}, {0x7F, "\xEF\xBF\xBD"},
    };
    // The byte is printed as a number because an unsigned char would go to the message as a raw
    // character, a control byte among them.
    for (const Case& c : cases) EXPECT_EQ(cp437_text(c.byte), c.utf8) << "byte " << int(c.byte);
}

TEST(StoredText, EveryLetterComesBackAsItsByteAndNothingElseGivesAControlByte) {
    // Goes from byte to screen character and back for the 223 bytes that are not controls (256
    // less the 32 below 0x20 and 127). If two bytes shared a character, one of them would come
    // back as the other and fail here.
    for (int b = 0; b < 256; ++b) {
        const bool control = b < 32 || b == 127;
        if (control) continue;
        EXPECT_EQ(cp437_text_byte(con::cp437_unicode(static_cast<std::uint8_t>(b))), b) << "byte " << b;
    }
    // The screen glyphs of control bytes are not text, and U+FFFD has no byte.
    for (char32_t cp : {U'\uFFFD', U'\u263A' /* ☺ of 1 */, U'\u2302' /* ⌂ of 127 */, U'\u0000', U'\n', U'\t', U'\u0141'})
        EXPECT_EQ(cp437_text_byte(cp), -1) << "U+" << std::hex << static_cast<unsigned>(cp);
}

// ---- The writers ----

std::string export_all(Format f, const std::vector<peop>& entries) {
    std::FILE* tmp = std::tmpfile();
    {
        // The inner block ends the exporter and its sink before the file is rewound and read. The
        // flush comes first, so that the bytes are in the file and a failed write shows up as a
        // test failure.
        Sink sink(tmp);
        Exporter ex(f, sink);
        ex.begin();
        for (const peop& e : entries) ex.entry(e);
        EXPECT_TRUE(sink.flush());
    }
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    // Reads until fread gives 0. Appending by count keeps zero bytes, where a C string would stop
    // at the first one.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) out.append(buf, n);
    std::fclose(tmp);
    return out;
}

// The content lines of a vCard export, unfolded.
std::vector<std::string> unfolded(const std::string& vcf) {
    // Undoes the folding: a line that begins with a space is joined to the one before it, without
    // that space. The first line must not begin with a space, since there would be no earlier line
    // to join it to; an export starts with BEGIN:VCARD.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < vcf.size()) {
        const std::size_t end = vcf.find("\r\n", at);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
        // function that returns one. The break on the next line ends the loop instead.
        EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
        if (end == std::string::npos) break;
        const std::string l = vcf.substr(at, end - at);
        if (!l.empty() && l[0] == ' ') lines.back() += l.substr(1);
        else lines.push_back(l);
        at = end + 2;
    }
    return lines;
}

TEST(Writers, VcardLinesAreFoldedAt75OctetsNeverInsideACharacter) {
    // 39 box-drawing characters: 117 octets of UTF-8 in each of the label and the street.
    const std::string box(39, '\xC4');
    // Byte 0xC4 becomes a character of three octets, so 39 of them fill the address field up to
    // its terminator and come out as 117 octets. That is more than one line can hold, and folds at
    // a fixed 75 octets would often land inside a character.
    const std::string out = export_all(Format::vcard, {make("Ann", "555", box)});
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at, 75u) << out.substr(at, end - at);
        // Empty lines and the first line are passed over, as neither can be the rest of a folded
        // line.
        if (end > at && at > 0) {
            const unsigned char first = static_cast<unsigned char>(out[at]);
            // The octet after the fold's space, or 0 when the line holds nothing else, so that the
            // next position is not read by mistake.
            const unsigned char second = end - at > 1 ? static_cast<unsigned char>(out[at + 1]) : 0;
            const bool continuation = first == ' ';
            // After the fold's space, a line never begins in the middle of a character.
            if (continuation) {
                // UTF-8 octets of the form 10xxxxxx carry a character on and never start one, so
                // finding one right after the space would mean that the fold split a character.
                EXPECT_NE(second & 0xC0, 0x80) << "folded inside a UTF-8 sequence";
            }
        }
        at = end + 2;
    }
    std::string street;
    for (int i = 0; i < 39; ++i) street += "\xE2\x94\x80";
    const auto lines = unfolded(out);
    // The unfolded line must hold the street twice, in the LABEL parameter and in the third
    // component. This shows that joining the folded pieces gives back the exact text with no octet
    // lost or added at a fold.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ADR;LABEL=\"" + street + "\":;;" + street + ";;;;"), lines.end());
}

TEST(Writers, VcardEscapesBackslashCommaAndSemicolonAndQuotesTheLabel) {
    // One address goes through two kinds of escaping. In the quoted LABEL a quote becomes ^' and a
    // caret becomes ^^ while the semicolon stays bare; in the ADR value the semicolon gets a
    // backslash while quote and caret stay as they are.
    const auto lines = unfolded(export_all(Format::vcard, {make("A;B,C\\D", "1,2", "x \"q\" ^ y;z")}));
    const std::vector<std::string> want_in = {
        "BEGIN:VCARD",      "VERSION:4.0", "FN:A\\;B\\,C\\\\D", "N:A\\;B\\,C\\\\D;;;;", "TEL:1\\,2",
        "ADR;LABEL=\"x ^'q^' ^^ y;z\":;;x \"q\" ^ y\\;z;;;;", "END:VCARD"};
    for (const std::string& w : want_in) EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w;
    // The UID is tested by its place, the third line behind BEGIN and VERSION, and by its prefix
    // alone, since its value is not spelled out here.
    EXPECT_EQ(lines[2].rfind("UID:urn:uuid:", 0), 0u) << lines[2];
    const auto colon = unfolded(export_all(Format::vcard, {make("Ann", "", "Flat 2: 5 Main St")}));
    EXPECT_NE(std::find(colon.begin(), colon.end(), "ADR:;;Flat 2: 5 Main St;;;;"), colon.end())
        << "no label for an address with a colon";
}

TEST(Writers, EmptyPhoneAndAddressAreLeftOutOfTheCardButFnIsAlwaysThere) {
    // The prefixes TEL and ADR are looked for at the start of each unfolded line, so a property
    // with parameters would be caught as well as a bare one.
    const auto lines = unfolded(export_all(Format::vcard, {make("Ann", "", "")}));
    for (const std::string& l : lines) {
        EXPECT_NE(l.rfind("TEL", 0), 0u);
        EXPECT_NE(l.rfind("ADR", 0), 0u);
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FN:Ann"), lines.end());
}

TEST(Writers, UidsDifferForEqualEntriesAndStayTheSameFromOneExportToTheNext) {
    // Two entries alike in every byte. Their UIDs must still differ, or a program that tells cards
    // apart by UID would merge them, and a second export must repeat both so that the cards are
    // recognised again. Comparing the whole of a and b proves the repetition for the other lines
    // too.
    const std::vector<peop> two = {make("Ann", "1", ""), make("Ann", "1", "")};
    const auto a = unfolded(export_all(Format::vcard, two)), b = unfolded(export_all(Format::vcard, two));
    std::vector<std::string> uids;
    for (const std::string& l : a)
        if (l.rfind("UID:", 0) == 0) uids.push_back(l);
    ASSERT_EQ(uids.size(), 2u);
    EXPECT_NE(uids[0], uids[1]);
    EXPECT_EQ(a, b);
}

TEST(Writers, CsvQuotesOnlyWhereNeeded) {
    // Three reasons for quotes in one record: the separator inside a name, a quote inside a phone
    // (doubled, so x"y goes out as "x""y"), and blanks at the ends of an address. The plain record
    // before it must stay without quotes.
    const std::string out = export_all(Format::csv, {make("Ann", "555", "1 Main St"), make("a,b", "x\"y", "  sp  ")});
    EXPECT_EQ(out, "name,phone,address\r\nAnn,555,1 Main St\r\n\"a,b\",\"x\"\"y\",\"  sp  \"\r\n")
        << "blanks at a field's ends are quoted, so that a reader keeps them";
}

TEST(Writers, AbookAndTextFormats) {
    // The literal is split after \x82 because a hexadecimal escape takes in as many hex digits as
    // follow, and the e would become part of it.
    const std::vector<peop> es = {make("Ren\x82" "e", "0171", "Rue 2"), make("Bob", "", "")};
    // Items are numbered from 0 in the order of the entries, and Bob's empty phone and address
    // give no line at all. The text format on the other hand keeps both tabs for empty fields, so
    // that a line has three columns whatever is missing.
    EXPECT_EQ(export_all(Format::abook, es),
              "# abook addressbook file\n\n[format]\nprogram=karvex-export\nversion=" KARVEX_VERSION "\n\n"
              "[0]\nname=Ren\xC3\xA9" "e\nphone=0171\naddress=Rue 2\n\n[1]\nname=Bob\n\n");
    EXPECT_EQ(export_all(Format::text, es), "Ren\xC3\xA9" "e\t0171\tRue 2\nBob\t\t\n");
}

TEST(Writers, FieldsEndAtTheirTerminatorOrSizeAndControlBytesNeverGoOutRaw) {
    peop e{};
    // A name of all 15 bytes with no terminator stops at the field's end; the bytes behind
    // the phone's terminator are an older entry's tail and are not exported.
    std::memset(e.name, 'N', sizeof e.name);
    // Eight bytes: "12", the terminator, and "ander" behind it. The explicit length is needed
    // because the copy must go on past the zero.
    std::memcpy(e.tele, "12\0ander", 8);
    // Nine characters and the literal's own terminator make the ten bytes. The two blanks at the
    // end belong to the address and must come out, which the expected text shows.
    std::memcpy(e.adre, "a\tb\nc\x01\x7F  ", 10);
    const std::string text = export_all(Format::text, {e});
    // The tab and the line feed inside the address become U+FFFD like other control bytes. Written
    // raw, they would add a column and a line to this format, where tabs and line ends divide the
    // data.
    EXPECT_EQ(text, std::string(15, 'N') + "\t12\ta\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD  \n");
    // The line feed is not among the bytes looked for, as these three formats use it in their own
    // line ends.
    for (Format f : {Format::vcard, Format::csv, Format::abook}) {
        const std::string out = export_all(f, {e});
        EXPECT_EQ(out.find('\t'), std::string::npos);
        EXPECT_EQ(out.find('\x01'), std::string::npos);
        EXPECT_EQ(out.find('\x7F'), std::string::npos);
        EXPECT_EQ(out.find("ander"), std::string::npos);
    }
}

// ---- The readers ----

struct Got {
    // Contacts and problems are kept in two lists, each in the order of reading, so how they were
    // interleaved is not recorded.
    std::vector<Contact> contacts;
    std::vector<Problem> problems;
    // Set when the reader gave up. The problem that made it stop is then the last one in the list.
    bool fatal = false;
};

// Takes a function that builds the reader, because the reader needs the ByteInput, which exists
// only in here. The temporary file has to stay open until the last call of next.
template <typename Make>
Got read_all(const std::string& bytes, Make make_reader) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    ByteInput in(f);
    auto reader = make_reader(in);
    Got got;
    // One Contact and one Problem serve for all calls, as in an import. A reader that did not
    // clear what the former contact left would show here as a phone or an address turning up in
    // the wrong card.
    Contact c;
    Problem p;
    for (;;) {
        // Four outcomes matter: end stops the loop, contact is kept, a plain problem is kept and
        // reading goes on, and a fatal one is kept as well before the loop stops.
        const Read r = reader.next(c, p);
        if (r == Read::end) break;
        if (r == Read::contact) got.contacts.push_back(c);
        else got.problems.push_back(p);
        if (r == Read::fatal) {
            got.fatal = true;
            break;
        }
    }
    std::fclose(f);
    return got;
}

Got vcards(const std::string& bytes) {
    return read_all(bytes, [](ByteInput& in) { return VcardReader(in); });
}
// Without columns the reader has to find them in the header row. With columns given, the first row
// is data.
Got csvs(const std::string& bytes, std::vector<Column> columns = {}) {
    return read_all(bytes, [&](ByteInput& in) { return CsvReader(in, columns); });
}
Got abooks(const std::string& bytes) {
    return read_all(bytes, [](ByteInput& in) { return AbookReader(in); });
}

// What one contact should be read as, before it is fitted to an entry: UTF-8 of any length, with
// an empty string where the file gives nothing.
struct Want {
    const char* name;
    const char* phone;
    const char* address;
};

// The number the entry would take: the first in the order numbers are tried.
std::string phone_of(const Contact& c) {
    // Default options, so the preferred number comes first, then a mobile, then the others. The
    // number is returned as it was read, neither shortened nor checked for size; a contact without
    // a phone gives an empty string.
    const auto order = phone_order(c, ConvertOptions{});
    return order.empty() ? "" : c.phones[order[0]].number.text;
}

// Any problem fails the case, even when the contacts are right. The sizes are asserted before the
// loop because the loop indexes the contacts by the wanted count.
void expect_contacts(const Got& got, const std::vector<Want>& want, const std::string& what) {
    for (const Problem& p : got.problems) ADD_FAILURE() << what << ": line " << p.line << ": " << p.what;
    ASSERT_EQ(got.contacts.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got.contacts[i].name.text, want[i].name) << what;
        EXPECT_EQ(phone_of(got.contacts[i]), want[i].phone) << what;
        EXPECT_EQ(got.contacts[i].address.text, want[i].address) << what;
    }
}

// Each case gives the contact a card must yield. Among the rules they hold: PREF=1 wins over the
// order of the lines, FN wins over N, empty address components leave no stray comma, a fold takes
// away the line end and one blank (so "12 Long" and "  Road" keep one between them), and a
// quoted-printable soft break joins "1=" and "0" into "10".
TEST(VcardReader, ReadsTheCardsOfEachVersion) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Want> want;
    } cases[] = {
        {"4.0 with PREF, a tel: URI and groups",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Lee\r\nTEL;TYPE=work;VALUE=uri:tel:+1-555-0100\r\n"
         "item1.TEL;PREF=1;VALUE=uri:tel:+1-555-0199\r\nitem1.X-ABLabel:Main\r\n"
         "ADR;TYPE=home:;Apt 4;1 Main St;Springfield;;12345;USA\r\nEND:VCARD\r\n",
         {{"Ann Lee", "+1-555-0199", "Apt 4, 1 Main St, Springfield, 12345, USA"}}},
        {"3.0 with TYPE=pref, escapes and folding",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;Dr.;\r\nFN:Lee\\, Ann\r\nTEL;TYPE=HOME:111\r\n"
         "TEL;TYPE=CELL,pref:222\r\nADR:;;12 Long\r\n  Road\\; Back;Town;;;\r\nEND:VCARD\r\n",
         {{"Lee, Ann", "222", "12 Long Road; Back, Town"}}},
        {"2.1 with quoted-printable, CHARSET and a bare PREF",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=F6rg\r\n"
         "TEL;HOME:333\r\nTEL;CELL;PREF:444\r\n"
         "ADR;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:;;Stra=C3=9Fe 1=\r\n0;Wien;;;\r\nEND:VCARD\r\n",
         {{"J\xC3\xB6rg M\xC3\xBCller", "444", "Stra\xC3\x9F" "e 10, Wien"}}},
        {"no VERSION (abook's export), a LABEL, LF line ends, a blank line and a BOM",
         "\xEF\xBB\xBF" "BEGIN:VCARD\nFN:Bob\nLABEL:1 High St\\nLondon\nEND:VCARD\n\nBEGIN:VCARD\nFN:Cy\nEND:VCARD\n",
         {{"Bob", "", "1 High St\nLondon"}, {"Cy", "", ""}}},
        {"an inner card (2.1 AGENT) is not this contact's",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Boss\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Aide\r\nTEL:9\r\nEND:VCARD\r\n"
         "TEL:1\r\nEND:VCARD\r\n",
         {{"Boss", "1", ""}}},
        {"ADR empty but its LABEL parameter set; lower-case keywords",
         "begin:vcard\r\nversion:4.0\r\nfn:Dee\r\nadr;label=\"5 Elm ^'Rd^'\":;;;;;;\r\nend:vcard\r\n",
         {{"Dee", "", "5 Elm \"Rd\""}}},
        {"base64 name",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN;ENCODING=b:Sm9zw6k=\r\nEND:VCARD\r\n", {{"Jos\xC3\xA9", "", ""}}},
    };
    for (const Case& c : cases) expect_contacts(vcards(c.bytes), c.want, c.what);
}

TEST(VcardReader, PassesOverLongLinesOfPropertiesItDoesNotUse) {
    // 10 << 20 is 10,485,760 characters, far above the 65536 bytes at which an FN becomes a
    // problem. The limit must not apply to a property that is passed over, and the TEL behind it
    // shows that the reader finds the next line again.
    const std::string photo = "PHOTO;ENCODING=b;TYPE=JPEG:" + std::string(10 << 20, 'A') + "\r\n";
    expect_contacts(vcards("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Big\r\n" + photo + "TEL:1\r\nEND:VCARD\r\n"),
                    {{"Big", "1", ""}}, "a 10 MB PHOTO line");
}

TEST(VcardReader, ProblemsSayWhereAndWhat) {
    struct Case {
        std::string bytes;
        long line;
        const char* says;
        // Set in the two cases where the file ends within a card. After the other faults the
        // reader can go on.
        bool fatal;
    } cases[] = {
        {"BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:Ann=\r\n", 3, "soft line break at the end of the file", true},
        {"BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:A=4G\r\nEND:VCARD\r\n", 3, "not followed by two hexadecimal", false},
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\n", 1, "has no END:VCARD", true},
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nthis is not a property\r\nEND:VCARD\r\n", 4, "malformed line", false},
        {"BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=SHIFT_JIS:x\r\nEND:VCARD\r\n", 3, "SHIFT_JIS", false},
        {"BEGIN:VCARD\r\nVERSION:5.0\r\nFN:x\r\nEND:VCARD\r\n", 2, "version \"5.0\" is not read", false},
        {"hello\r\nBEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n", 1, "outside a card", false},
        {"BEGIN:VCARD\r\nFN:" + std::string(100000, 'x') + "\r\nEND:VCARD\r\n", 2, "FN is longer than 65536 bytes", false},
    };
    for (const Case& c : cases) {
        const Got got = vcards(c.bytes);
        ASSERT_FALSE(got.problems.empty()) << c.says;
        // The first problem alone is compared, so a case may give further ones without failing.
        EXPECT_EQ(got.problems[0].line, c.line) << got.problems[0].what;
        EXPECT_NE(got.problems[0].what.find(c.says), std::string::npos) << got.problems[0].what;
        EXPECT_EQ(got.fatal, c.fatal) << c.says;
    }
}

TEST(CsvReader, ReadsQuotedCommasLineBreaksAndAByteOrderMark) {
    // The line break inside the quotes stays in the field as CR LF, doubled quotes become one, the
    // empty line gives no contact, and the last record counts though no line end follows it.
    expect_contacts(csvs("\xEF\xBB\xBF" "Name,Phone,Address\r\n\"Lee, Ann\",555,\"1 Main St\r\nSpringfield\"\r\n"
                         "\"Say \"\"Hi\"\"\",,\r\n\r\nBob,1,x"),
                    {{"Lee, Ann", "555", "1 Main St\r\nSpringfield"}, {"Say \"Hi\"", "", ""}, {"Bob", "1", "x"}},
                    "RFC 4180 with a BOM and no line end at the end");
}

TEST(CsvReader, TakesItsColumnsFromTheHeaderOrFromTheCaller) {
    // First and last name come from two columns and are joined with a blank, and the e-mail column
    // is dropped.
    expect_contacts(csvs("Email,First Name,Last Name,Mobile Phone,Home Street\nx@y,Ann,Lee,0777,1 Rd\n"),
                    {{"Ann Lee", "0777", "1 Rd"}}, "a mail client's header");
    // The row has five fields for three given columns. The default Column{} marks one to be
    // ignored, here the e-mail address, and the fields behind the last given column are ignored as
    // well.
    expect_contacts(csvs("\"Ann\",\"a@b\",\"555\",\"\",\"\"\n", {Column{Role::name}, Column{}, Column{Role::phone}}),
                    {{"Ann", "555", ""}}, "abook's CSV export, with the columns given");
    // The first row names no known column, so the reader cannot tell what its fields mean. That is
    // fatal, because reading on would only repeat the question for each row.
    const Got none = csvs("Ann,555\n");
    ASSERT_EQ(none.problems.size(), 1u);
    EXPECT_TRUE(none.fatal);
    EXPECT_NE(none.problems[0].what.find("needs --columns"), std::string::npos);
}

TEST(CsvReader, AMillionColumnsAreReadWithoutKeepingThem) {
    std::string row;
    // Builds a header of one name column and 999,999 others. The record has as many commas behind
    // "Ann", so both rows have exactly a million fields.
    for (int i = 0; i < 1000000; ++i) row += i == 0 ? "name" : ",c";
    expect_contacts(csvs(row + "\n" + "Ann" + std::string(999999, ',') + "\n"), {{"Ann", "", ""}}, "a million columns");
}

TEST(CsvReader, Problems) {
    const Got open = csvs("name\n\"Ann\nBob\n");
    ASSERT_EQ(open.problems.size(), 1u);
    EXPECT_EQ(open.problems[0].line, 2);
    EXPECT_NE(open.problems[0].what.find("no closing quote"), std::string::npos);
    // Here the quote is closed, so the end of the record can still be found. The record is dropped
    // with a problem, and Bob on the next line is read.
    const Got after = csvs("name,phone\n\"Ann\"x,1\nBob,2\n");
    ASSERT_EQ(after.problems.size(), 1u);
    EXPECT_EQ(after.problems[0].line, 2);
    EXPECT_NE(after.problems[0].what.find("after its closing quote"), std::string::npos);
    ASSERT_EQ(after.contacts.size(), 1u) << "reading goes on behind the record";
    EXPECT_EQ(after.contacts[0].name.text, "Bob");
}

TEST(AbookReader, ReadsItemsAndPutsTheAddressTogether) {
    // The [format] section must not become a contact. Ann's mobile is taken although her workphone
    // stands before it, and the address parts are joined in the order street, second line, city,
    // postcode, with the e-mail left out.
    expect_contacts(abooks("# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n\n[0]\nname=Ann\n"
                           "email=a@b\naddress=1 Rue\naddress2=Apt 5\ncity=Paris\nzip=75002\nworkphone=9\nmobile=0777\n\n"
                           "[1]\nname=Bob\nphone=555\n"),
                    {{"Ann", "0777", "1 Rue, Apt 5, Paris, 75002"}, {"Bob", "555", ""}}, "abook file");
}

// ---- Contacts into entries ----

struct Made {
    // The result of to_entry: false when the contact cannot be stored, with the reasons in
    // problems. What was shortened is told in cuts, which is not a failure.
    bool ok;
    peop e{};
    std::vector<Problem> problems, cuts;
};

// Gives each part its own line number: contact 1, name 2, phone 3, address 4. A test can so tell
// from a problem's line which field it was laid to.
Made made(std::string name, std::string phone, std::string address, bool truncate = false) {
    Contact c;
    c.line = 1;
    c.name = {name, 2};
    c.add_phone(phone, 3, Kind::other, not_preferred);
    c.address = {address, 4};
    // An empty name is marked here as no name at all, so made("", ...) tests the missing name. A
    // name that is present but empty is a different case, tested through the readers further down.
    c.has_name = !name.empty();
    Made m;
    m.ok = to_entry(c, truncate, m.e, m.problems, m.cuts);
    return m;
}

TEST(ToEntry, FieldsAreCodePageBytesZeroFilledUpToTheirSize) {
    // The address is made to fit exactly. In code page bytes it is 13 for the pound sign and "5, 1
    // High St", 2 for the ", " that replaces the line feed, 7 for "London " and 17 letters: 39,
    // which leaves one byte for the terminator.
    const Made m = made("Ren\xC3\xA9" "e M\xC3\xBCller", "+44 20 7946", "\xC2\xA3" "5, 1 High St\nLondon " + std::string(17, 'x'));
    ASSERT_TRUE(m.ok) << (m.problems.empty() ? "" : m.problems[0].what);
    // The strings are built with explicit lengths so that the zeros behind the text are compared
    // as well; stopping at the first zero would miss leftover bytes.
    EXPECT_EQ(std::string(m.e.name, sizeof m.e.name), std::string("Ren\x82" "e M\x81ller\0\0\0\0", 15));
    EXPECT_EQ(std::string(m.e.tele, sizeof m.e.tele), std::string("+44 20 7946\0", 12));
    EXPECT_EQ(std::string(m.e.adre, sizeof m.e.adre), "\x9C" "5, 1 High St, London " + std::string(17, 'x') + std::string(1, '\0'))
        << "a line break in an address becomes \", \"";
}

TEST(ToEntry, ProblemsNameTheFieldAndWhatIsWrong) {
    struct Case {
        // The contact is converted while the table is being filled, so the loop below only looks
        // at results. The lengths show the rule that a field holds one byte less than its size: 14
        // of 15, 11 of 12 and 39 of 40.
        Made m;
        long line;
        const char* says;
    } cases[] = {
        {made("Ann", "+44 20 7946 0958 ext 12", ""), 3, "phone \"+44 20 7946 0958 ext 12\" is 23 bytes; the field holds 11"},
        {made("Alexandra Smith", "", ""), 2, "name \"Alexandra Smith\" is 15 bytes; the field holds 14"},
        {made("Ann", "", std::string(40, 'a')), 4, "is 40 bytes; the field holds 39"},
        {made("\xC5\x81ukasz", "", ""), 2, "name \"\xC5\x81ukasz\" has a character that code page 437 has not got: \"\xC5\x81\" (U+0141)"},
        {made("Ann\tLee", "", ""), 2, "name \"Ann\\x09Lee\" has a control character, U+0009"},
        {made("Ann", std::string("5\0" "5", 3), ""), 3, "has a control character, U+0000"},
        {made("Ann\xFF", "", ""), 2, "name \"Ann\\xFF\" is not UTF-8 (byte 4;"},
        {made("Ann\xE2\x82", "", ""), 2, "is not UTF-8"},
        {made("\xC0\xAF", "", ""), 2, "is not UTF-8"},
        {made("", "555", ""), 1, "a contact without a name"},
        {made("\xEF\xBF\xBD", "", ""), 2, "(U+FFFD)"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.m.ok) << c.says;
        // Exactly one problem for each contact, so a single fault must not be reported twice, for
        // example both as a bad character and as a text too long.
        ASSERT_EQ(c.m.problems.size(), 1u) << c.says;
        EXPECT_EQ(c.m.problems[0].line, c.line) << c.says;
        EXPECT_NE(c.m.problems[0].what.find(c.says), std::string::npos) << c.m.problems[0].what;
    }
}

TEST(ToEntry, TruncateCutsTheNameAndTheAddressToTheirSizeAndSaysSoButNeverAPhone) {
    // 18 bytes of name are cut to the 14 that fit and 41 of address to 39, while the phone has
    // exactly 11 and passes untouched.
    const Made m = made("Alexandra Smithson", "+44 20 7946", std::string(41, 'a'), true);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(std::string(m.e.name, 15), std::string("Alexandra Smit\0", 15));
    EXPECT_EQ(std::string(m.e.tele, 12), std::string("+44 20 7946\0", 12));
    EXPECT_EQ(std::string(m.e.adre, 40), std::string(39, 'a') + '\0');
    // The cuts come in the order of the fields, the name's before the address's, and the checks
    // below rely on it.
    ASSERT_EQ(m.cuts.size(), 2u);
    EXPECT_NE(m.cuts[0].what.find("cut to \"Alexandra Smit\""), std::string::npos) << m.cuts[0].what;
    EXPECT_NE(m.cuts[1].what.find("cut to \"" + std::string(39, 'a') + "\""), std::string::npos) << m.cuts[1].what;
    // A number's end is what tells numbers apart: cut, it would be somebody else's.
    const Made phone = made("Ann", "+30 6900000012", "", true);
    // The number is 14 bytes, and without its blank still 13, so compacting does not bring it down
    // to 11 and the contact is refused although truncation is on.
    EXPECT_FALSE(phone.ok);
    ASSERT_EQ(phone.problems.size(), 1u);
    EXPECT_NE(phone.problems[0].what.find("is 14 bytes; the field holds 11; a phone number is never cut"), std::string::npos)
        << phone.problems[0].what;
    EXPECT_FALSE(made("\xC5\x81ukasz", "", "", true).ok) << "a missing character is never cut away";
}

// ---- Files as address books write them ----

enum class Format { vcard, csv, abook, text };

struct Entries {
    // A refused contact adds no line here, so the list can be shorter than the number of contacts
    // read.
    std::vector<std::string> lines;  // the entries as the text export shows them
    std::vector<std::string> problems, notes;
};

// A file read with the reader of its format and made into entries: each entry as
// "name<TAB>phone<TAB>address" in UTF-8, every problem and note "line: what".
Entries entries_of(const std::string& bytes, Format f, const ConvertOptions& opt = {}, Charset cs = Charset::utf8) {
    // Goes the whole way of an import short of the append: bytes through a ByteInput with its
    // charset, the format's reader, to_entry with the options, and back to UTF-8 by way of the
    // stored bytes. The text compared is therefore what an entry can really hold, not what was
    // read.
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    ByteInput in(file, cs);
    std::unique_ptr<ContactReader> reader;
    // Format is from here on the enumeration declared just above, which hides the one export_all
    // takes. It is used to choose a reader.
    switch (f) {
    case Format::vcard: reader = std::make_unique<VcardReader>(in); break;
    case Format::csv: reader = std::make_unique<CsvReader>(in, std::vector<Column>{}); break;
    case Format::abook: reader = std::make_unique<AbookReader>(in); break;
    case Format::text: reader = std::make_unique<TextReader>(in); break;
    }
    Entries out;
    Contact c;
    Problem p;
    for (;;) {
        const Read r = reader->next(c, p);
        if (r == Read::end) break;
        // Problems of reading are noted as they come. A fatal one ends the loop; after any other
        // the next contact is read.
        if (r != Read::contact) {
            out.problems.push_back(std::to_string(p.line) + ": " + p.what);
            if (r == Read::fatal) break;
            continue;
        }
        // Not initialised: its bytes are looked at only when to_entry says that it made the entry.
        peop e;
        std::vector<Problem> problems, notes;
        const bool ok = to_entry(c, opt, e, problems, notes);
        // Problems and notes are taken over before the result is tested, so those of a refused
        // contact are not lost.
        for (const Problem& q : problems) out.problems.push_back(std::to_string(q.line) + ": " + q.what);
        for (const Problem& q : notes) out.notes.push_back(std::to_string(q.line) + ": " + q.what);
        if (!ok) continue;
        std::string line;
        // Each field is read up to its terminator or its size and turned into UTF-8 byte by byte.
        // A tab follows each one, and the last tab is removed below, so an entry with nothing in
        // it still shows as two tabs.
        for (const std::string_view field : {field_text(e.name), field_text(e.tele), field_text(e.adre)}) {
            for (unsigned char b : field) line += cp437_text(b);
            line += '\t';
        }
        line.pop_back();
        out.lines.push_back(line);
    }
    std::fclose(file);
    return out;
}

std::string all(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += "  " + x + "\n";
    return s;
}

ConvertOptions translit() {
    ConvertOptions o;
    o.transliterate = true;
    return o;
}

// Each producer's file (tests/exchange/producers, written as the producer writes it), the
// options it is imported with, and the entries it must give; then what it gives without
// the options it needs.
TEST(Producers, EachFileGivesTheEntriesItHolds) {
    // The wanted lines hold what is stored after fitting. The phone "020 7946 0000", for example,
    // has 13 bytes and no room for its blanks, so the entry gets the 11 digits "02079460000" and a
    // note says so.
    struct Case {
        const char* file;
        Format format;
        ConvertOptions opt;
        Charset charset;
        std::vector<std::string> want;
        std::vector<const char*> notes;  // a part of each note, in order
    } cases[] = {
        {"google.csv", Format::csv, {}, Charset::utf8,
         {"Ann Lee\t555-0100\t1 Main St, Springfield, 12345, US", "Acme Ltd\t02079460000\t", "Raj Patel\t0161 496 0\t2 Quay St, Manchester"},
         {"phone \"020 7946 0000\" written \"02079460000\""}},
        {"google-new.csv", Format::csv, {}, Charset::utf8,
         {"Chlo\xC3\xA9 Roux\t0612345678\t3 Rue Bleue, Lyon, 69001, France", "B\xC3\xA4" "ckerei \xC3\x96z\t+49 30 1234\t"},
         {"written \"0612345678\""}},
        {"outlook.csv", Format::csv, translit(), Charset::windows1252,
         {"Priya Shah\t01134960001\t1 High St, Leeds, LS1 4DY, UK", "Se\xC3\xA1n O'Neill\t01904 55501\t5 Park Rd, York, YO1 7HH",
          "Fabrikam\t555 0175\t4 Dock Rd, Hull"},
         {"written \"01134960001\"", "\"Se\xC3\xA1n O\xE2\x80\x99Neill\" transliterated to \"Se\xC3\xA1n O'Neill\""}},
        {"thunderbird.csv", Format::csv, {}, Charset::utf8,
         {"Kai Berg\t0171 555\tLindenweg 3, Bremen, 28195, Germany", "Lena\t0421 777\tAm Markt 1, Bremen"}, {}},
        {"spreadsheet.csv", Format::csv, {}, Charset::windows1252,
         {"M\xC3\xBCller, Hans\t030 1234\tHauptstr. 5, Berlin", "Weber; Eva\t089 55\t"}, {}},
        {"excel-unicode.txt", Format::csv, {}, Charset::utf8, {"Zo\xC3\xAB Ng\t0412 555\t7 Bay Rd, Sydney"}, {}},
        {"apple.vcf", Format::vcard, translit(), Charset::utf8,
         {"Aoife O'Brien\t0875550101\t12 Quay St, Galway, H91, Ireland", "Chlo\xC3\xA9 Duval\t04 72 00 00\t",
          "Acme Inc.\t+1 555 0100\t"},
         {"transliterated to \"Aoife O'Brien\"", "written \"0875550101\""}},
        {"android.vcf", Format::vcard, translit(), Charset::utf8,
         {"Ivan Ivanov\t8 495 1234\t", "Jan Novak\t+420601555\tR\xC3\xADmsk\xC3\xA1 5, Praha, 110 00"},
         {"transliterated to \"Ivan Ivanov\"", "took the contact's home number \"8 495 1234\"", "written \"+420601555\"",
          "transliterated to \"R\xC3\xADmsk\xC3\xA1 5, Praha, 110 00\""}},
        {"outlook.vcf", Format::vcard, {}, Charset::utf8, {"Contoso Ltd\t0118 496 0\t10 Bridge St, Reading, RG1 2LU, UK"}, {}},
        {"nextcloud.vcf", Format::vcard, translit(), Charset::utf8,
         {"Sof\xC3\xAD" "a Nto\xC3\xBAri\t210 555 01\tOdos 1, Athina, 10558"},
         {"transliterated to \"Sof\xC3\xAD" "a Nto\xC3\xBAri\"", "took the contact's home number \"210 555 01\""}},
        {"classic-mac.vcf", Format::vcard, {}, Charset::utf8, {"Ada Moss\t555 0111\t"}, {}},
    };
    for (const Case& c : cases) {
        // These two files hold names in other scripts, whose wanted spelling exists only where the
        // build can transliterate scripts.
        if (!transliterates_scripts() && (std::string(c.file) == "android.vcf" || std::string(c.file) == "nextcloud.vcf"))
            continue;  // other scripts stay as they are in this build (WindowsBuild below)
        const std::string bytes = slurp(std::string(KARVEX_PRODUCERS_DIR) + "/" + c.file);
        // Stops the test when the file is missing or empty. Otherwise a wrong directory would show
        // as a puzzling difference in the entries.
        ASSERT_FALSE(bytes.empty()) << c.file;
        const Entries got = entries_of(bytes, c.format, c.opt, c.charset);
        EXPECT_EQ(got.lines, c.want) << c.file << "\nproblems:\n" << all(got.problems) << "notes:\n" << all(got.notes);
        EXPECT_TRUE(got.problems.empty()) << c.file << ":\n" << all(got.problems);
        // The position only moves forward, so the parts must turn up in the order given, with
        // other notes allowed between them. It stays on a note that matched, so two parts may be
        // found in the same one; once it has reached the end, the parts that follow fail too.
        std::size_t at = 0;
        for (const char* n : c.notes) {
            while (at < got.notes.size() && got.notes[at].find(n) == std::string::npos) ++at;
            EXPECT_LT(at, got.notes.size()) << c.file << ": no note \"" << n << "\" (in order) among:\n" << all(got.notes);
        }
    }
}

TEST(Producers, WithoutTheOptionsTheyNeedTheProblemsSayWhatToGive) {
    struct Case {
        const char* file;
        Format format;
        std::vector<std::string> says;  // a part of each problem, in order
    } cases[] = {
        {"outlook.csv", Format::csv, {"is not UTF-8", "--charset"}},
        {"apple.vcf", Format::vcard,
         {"5: name \"Aoife O\xE2\x80\x99" "Brien\" has a character that code page 437 has not got: \"\xE2\x80\x99\" (U+2019); "
          "--transliterate gives \"Aoife O'Brien\""}},
        {"nextcloud.vcf", Format::vcard, {"has a character that code page 437 has not got: \"\xCE\xBF\" (U+03BF)"}},
    };
    for (const Case& c : cases) {
        // Default options and UTF-8 stand in the place of the options each file was given in the
        // test above.
        const Entries got = entries_of(slurp(std::string(KARVEX_PRODUCERS_DIR) + "/" + c.file), c.format);
        const std::string problems = all(got.problems);
        // The parts are searched for in the problems joined into one text, so a part may come from
        // any of them, and the whole text is shown on failure.
        for (const std::string& s : c.says) EXPECT_NE(problems.find(s), std::string::npos) << c.file << ": " << s << "\n" << problems;
    }
}

// ---- Phones, Unicode, shapes of files ----

TEST(Phones, TheFirstNumberThatFitsInTheOrderPreferredMobileOthersOrTheKindAskedFor) {
    // Four numbers of different kinds, listed so that the order wanted is not the order added: the
    // one with rank 1 is the last, and the mobile stands behind home and work.
    Contact c;
    c.line = 1;
    c.has_name = true;
    c.name = {"Ann", 1};
    c.add_phone("555 0001", 2, Kind::home, not_preferred);
    c.add_phone("555 0002", 3, Kind::work, not_preferred);
    c.add_phone("555 0003", 4, Kind::mobile, not_preferred);
    c.add_phone("555 0004", 5, Kind::other, 1);
    ConvertOptions opt;
    // Works the order out anew at each call from the contact and the options as they are then, so
    // the lines below can change a rank or the kind asked for and simply ask again.
    auto first = [&] { return c.phones[phone_order(c, opt)[0]].number.text; };
    EXPECT_EQ(first(), "555 0004") << "the preferred one";
    c.phones[3].rank = not_preferred;
    EXPECT_EQ(first(), "555 0003") << "then a mobile";
    // The kind in prefer counts only when this is set; until now the default order was in force.
    opt.prefer_given = true;
    for (auto [k, want] : {std::pair{Kind::home, "555 0001"}, {Kind::work, "555 0002"}, {Kind::mobile, "555 0003"}}) {
        opt.prefer = k;
        EXPECT_EQ(first(), want);
    }
    // One that does not fit gives way to the next, which the notes tell.
    c.phones[0].number.text = "+44 20 7946 0958 ext 12";
    opt.prefer = Kind::home;
    peop e;
    std::vector<Problem> problems, notes;
    ASSERT_TRUE(to_entry(c, opt, e, problems, notes));
    EXPECT_EQ(field_text(e.tele), "555 0003");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].what.find("took the contact's mobile number \"555 0003\" instead"), std::string::npos) << notes[0].what;
    // None fits: a problem of the contact, with --truncate too.
    for (Phone& p : c.phones) p.number.text = "+30 69000000" + std::to_string(&p - c.phones.data());
    opt.truncate = true;
    // Emptied so that the count below is of this call alone.
    problems.clear();
    EXPECT_FALSE(to_entry(c, opt, e, problems, notes));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].what.find("none of the contact's other numbers fits"), std::string::npos) << problems[0].what;
}

// Only digits, a plus in front and common separators may be rewritten, the no-break space among
// them. An extension, a comma, a star code, letters, a plus in the middle or no digit at all give
// an empty string, since dropping such characters would change what is dialled.
TEST(Phones, APlainNumberIsCompactedToFitAndNothingElseIs) {
    struct Case {
        const char* number;
        const char* groups;     // separators between groups as one space
        const char* no_groups;  // no separators
    } cases[] = {
        {"(0113) 496-0000", "0113 496 0000", "01134960000"},
        {"+44 (0)20 7946.0958", "+44 0 20 7946 0958", "+440207946"  "0958"},
        {"555\xC2\xA0" "0100", "555 0100", "5550100"},
        {"+1-555-0100", "+1 555 0100", "+15550100"},
        {"555 0100 ext 12", "", ""},
        {"555-0100,12", "", ""},
        {"*31#555", "", ""},
        {"0800 FLOWERS", "", ""},
        {"1+2", "", ""},
        {"--", "", ""},
    };
    for (const Case& c : cases) {
        // The second argument chooses the form: false leaves one blank between the groups, true
        // leaves none. The zero of "(0)" is a digit like others and stays in both.
        EXPECT_EQ(compact_number(c.number, false), c.groups) << c.number;
        EXPECT_EQ(compact_number(c.number, true), c.no_groups) << c.number;
    }
    struct Fit {
        const char* number;
        const char* stored;  // "" when the contact has a problem
    } fits[] = {
        {"555 0100", "555 0100"},             // fits as it is: as it is
        {"(0113) 496-00", "0113 496 00"},     // the groups kept where that fits
        {"(0113) 496-0000", "01134960000"},   // else the digits alone
        {"+30 6900000012", ""},               // 13 digits and a +: never cut
        {"555 0100 ext 12", ""},
    };
    for (const Fit& f : fits) {
        // Truncation is switched on, so a number that is refused here is refused in spite of it.
        const Made m = made("Ann", f.number, "", true);
        EXPECT_EQ(m.ok, *f.stored != '\0') << f.number;
        if (m.ok) {
            EXPECT_EQ(field_text(m.e.tele), f.stored) << f.number;
        }
    }
}

TEST(Unicode, NfcBeforeTheCheckAndTransliterationToTheNearestLetters) {
    // Decomposed (as macOS writes it) and composed are the same name.
    const Made nfd = made("Chloe\xCC\x81", "", "");
    ASSERT_TRUE(nfd.ok) << (nfd.problems.empty() ? "" : nfd.problems[0].what);
    EXPECT_EQ(std::string(nfd.e.name, 7), std::string("Chlo\x82\0\0", 7));
    struct Case {
        const char* in;
        const char* out;  // "" when it stays as it was
    } cases[] = {
        {"O\xE2\x80\x99" "Brien", "O'Brien"},            // ’
        {"\xE2\x80\x9CQ\xE2\x80\x9D \xE2\x80\x93 x", "\"Q\" - x"},  // “ ” –
        {"Jo\xC3\xA3o", "Joao"},                         // ã
        {"\xC5\x81ukasz", "Lukasz"},                     // Ł
        {"S\xC3\xB8ren", "Soren"},                       // ø
        {"D\xC5\x99" "evo", "Drevo"},                    // ř
        {"\xEF\xAC\x81n", "fin"},                        // the ligature ﬁ
        {"5 \xE2\x82\xAC", "5 EUR"},                     // €
        {"M\xC3\xBCller", ""},                           // ü is in the code page: kept
        {"\xF0\x9F\x98\x80 x", ""},                      // an emoji has no letters
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        // The result says whether the text was changed, and a text that was not must come back
        // byte for byte. The last two cases show both reasons for leaving it: the character can be
        // stored already, or there are no letters for it.
        const bool changed = transliterate(s);
        EXPECT_EQ(changed, *c.out != '\0') << c.in;
        EXPECT_EQ(s, *c.out ? c.out : c.in) << c.in;
    }
    std::string cyrillic = "\xD0\xA9\xD0\xB5\xD1\x80\xD0\xB1\xD0\xB0\xD0\xBA\xD0\xBE\xD0\xB2";  // Щербаков
    std::string greek = "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1";                             // Σοφία
    // Depends on what the build can do. Greek also shows that an accent is kept where the code
    // page has the letter: the í of Sofía stays.
    if (transliterates_scripts()) {
        EXPECT_TRUE(transliterate(cyrillic));
        EXPECT_EQ(cyrillic, "Shcherbakov");
        EXPECT_TRUE(transliterate(greek));
        EXPECT_EQ(greek, "Sof\xC3\xAD" "a");
    } else {
        EXPECT_FALSE(transliterate(cyrillic));
    }
}

TEST(Shapes, CharsetsByteOrderMarksAndUtf16WithoutOne) {
    // Widens ASCII by putting a zero byte behind each character for little endian or before it for
    // big endian. This holds for characters below 0x80 only, which is all the test text has.
    auto utf16 = [](const std::string& ascii, bool le, bool bom) {
        // The mark is FF FE for little endian and FE FF for big endian.
        std::string out = bom ? (le ? "\xFF\xFE" : "\xFE\xFF") : "";
        for (char c : ascii) out += le ? std::string{c, '\0'} : std::string{'\0', c};
        return out;
    };
    const std::string csv = "name,phone\r\nAnn,1\r\n";
    for (bool le : {true, false})
        for (bool bom : {true, false}) {
            // The charset passed is the default UTF-8, so the reader has to recognise UTF-16 from
            // the bytes themselves. Without a mark, the place of the zero bytes is the trace that
            // gives the byte order.
            const Entries got = entries_of(utf16(csv, le, bom), Format::csv);
            EXPECT_EQ(got.lines, std::vector<std::string>{"Ann\t1\t"}) << le << bom << all(got.problems);
        }
    // ü as each charset writes it.
    struct Case {
        Charset cs;
        std::string bytes;
    } cases[] = {{Charset::windows1252, "M\xFCller \x80"}, {Charset::latin1, "M\xFCller \xE9"}, {Charset::cp437, "M\x81ller \xEE"}};
    const char* want[] = {"M\xC3\xBCller EUR", "M\xC3\xBCller \xC3\xA9", "M\xC3\xBCller \xCE\xB5"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Entries got = entries_of("name\n" + cases[i].bytes + "\n", Format::csv, translit(), cases[i].cs);
        ASSERT_EQ(got.lines.size(), 1u) << i << all(got.problems);
        // Compares the name alone, the part before the first tab, as phone and address are empty
        // here.
        EXPECT_EQ(got.lines[0].substr(0, got.lines[0].find('\t')), want[i]) << i;
    }
}

TEST(Shapes, CsvSeparatorsBlanksAndQuotes) {
    // Semicolon, tab and comma are each recognised without being told. Blanks around a field are
    // dropped unless quotes enclose them, and a lone CR ends a record. The separator " ::: "
    // splits a value only below headers like "Phone 1 - Value"; under a plain "phone" it is part
    // of the text.
    struct Case {
        std::string bytes;
        std::vector<std::string> want;
    } cases[] = {
        {"name;phone;address\n  Ann Lee  ;  555 ;1, Main St\n", {"Ann Lee\t555\t1, Main St"}},
        {"name\tphone\n\"Lee, Ann\"\t555\n", {"Lee, Ann\t555\t"}},
        {"name,phone\n  \"  Ann  \"  , 5\n", {"  Ann  \t5\t"}},  // inside quotes blanks are kept
        {"name,phone\rAnn,1\rBob,2\r", {"Ann\t1\t", "Bob\t2\t"}},
        {"name,phone\n\"a;b;c\",1\n", {"a;b;c\t1\t"}},          // separators inside quotes do not count
        {"name,phone,address\nAnn,1 ::: 2,a ::: b\n", {"Ann\t1 ::: 2\ta ::: b"}},  // " ::: " is Google's alone
        {"Name,Phone 1 - Type,Phone 1 - Value\nAnn,Mobile,1 ::: 2\n", {"Ann\t1\t"}},
    };
    for (const Case& c : cases) {
        const Entries got = entries_of(c.bytes, Format::csv);
        EXPECT_EQ(got.lines, c.want) << c.bytes << all(got.problems);
    }
}

TEST(Shapes, VcardLineEndsOfEachKind) {
    const std::string card = "BEGIN:VCARD|VERSION:3.0|FN:Ann|TEL:1|ADR:;;1 Rd;;;;|END:VCARD|";
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        std::string bytes;
        // Puts the line end under test in the place of each bar, so the three files differ in
        // nothing else.
        for (char c : card) bytes += c == '|' ? std::string(eol) : std::string(1, c);
        // The card is given twice, so that the reader must also find its way from the END of one
        // card to the BEGIN of the next with that line end.
        const Entries got = entries_of(bytes + bytes, Format::vcard);
        EXPECT_EQ(got.lines, (std::vector<std::string>{"Ann\t1\t1 Rd", "Ann\t1\t1 Rd"})) << all(got.problems);
    }
}

TEST(Shapes, TheTextFormatIsReadExactly) {
    // Nothing is trimmed, unquoted or unescaped: blanks at the ends, a backslash, separators and
    // quotes all come back. Two bare tabs are an entry with three empty fields and no problem,
    // unlike a contact without a name in the other formats.
    const Entries got = entries_of("  Ann  \t 555 \ttrailing  \r\n\t\t\nBack\\slash\t1,2;3\t\"q\" ^\n", Format::text);
    EXPECT_EQ(got.lines, (std::vector<std::string>{"  Ann  \t 555 \ttrailing  ", "\t\t", "Back\\slash\t1,2;3\t\"q\" ^"}))
        << all(got.problems);
    // One tab too few and one too many. Both lines are reported, so a malformed line does not end
    // the reading.
    const Entries bad = entries_of("Ann\t1\nAnn\t1\t2\t3\n", Format::text);
    ASSERT_EQ(bad.problems.size(), 2u);
    EXPECT_NE(bad.problems[0].find("1: a line that is not a name, a phone and an address separated by two tabs"),
              std::string::npos) << bad.problems[0];
}

TEST(Messages, NeverCarryTheInputsControlBytes) {
    // Sequences a terminal would act on: one that sets its title, one that clears the screen, and
    // one that begins with the single control character U+009B, two bytes in UTF-8. The literal is
    // split behind \x9B so that the digits 31 do not become part of the escape.
    const std::string hostile = "\x1B]0;owned\x07\x1B[2J\xC2\x9B" "31m";
    // The same text is put where different messages quote their input: outside a card, as a line
    // that is no property, as a version, as a charset and as a name.
    const std::string inputs[] = {
        hostile + "\r\nBEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\n" + hostile + "\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:" + hostile + "\r\nFN:A\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=" + hostile + ":A\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + hostile + "\r\nEND:VCARD\r\n",
    };
    for (const std::string& in : inputs) {
        const Entries got = entries_of(in, Format::vcard);
        ASSERT_FALSE(got.problems.empty()) << in;
        for (const std::string& p : got.problems) {
            for (unsigned char b : p) EXPECT_FALSE(b < 0x20 || b == 0x7F) << p;
            // U+009B needs a check of its own. Its bytes C2 9B are both above 0x7F, so the loop
            // over single bytes does not notice it.
            EXPECT_EQ(p.find("\xC2\x9B"), std::string::npos) << p;
        }
    }
    const Entries ab = entries_of("[0]\nname=A\n" + hostile + "\n", Format::abook);
    ASSERT_FALSE(ab.problems.empty());
    for (unsigned char b : ab.problems[0]) EXPECT_FALSE(b < 0x20 || b == 0x7F) << ab.problems[0];
}

TEST(Names, TheOrganisationStandsForAMissingNameAndAnEmptyNameGivenIsOne) {
    // The rule in small: with ORG set, its first component stands in for an empty FN; with no ORG
    // an FN that is there but empty makes an entry with an empty name; and with neither property
    // the contact is a problem. A CSV company column and an abook name line follow the same rule.
    struct Case {
        std::string bytes;
        Format f;
        std::vector<std::string> want;
        const char* problem;
    } cases[] = {
        {"BEGIN:VCARD\r\nVERSION:4.0\r\nFN:\r\nORG:Acme;Sales\r\nTEL:1\r\nEND:VCARD\r\n", Format::vcard, {"Acme\t1\t"}, ""},
        {"BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann\r\nORG:Acme\r\nEND:VCARD\r\n", Format::vcard, {"Ann\t\t"}, ""},
        {"BEGIN:VCARD\r\nVERSION:4.0\r\nFN:\r\nN:;;;;\r\nTEL:1\r\nEND:VCARD\r\n", Format::vcard, {"\t1\t"}, ""},
        {"BEGIN:VCARD\r\nVERSION:4.0\r\nTEL:1\r\nEND:VCARD\r\n", Format::vcard, {}, "a contact without a name"},
        {"Company,Business Phone\r\nAcme,1\r\n", Format::csv, {"Acme\t1\t"}, ""},
        {"[0]\nphone=1\n", Format::abook, {}, "a contact without a name"},
        {"[0]\nname=\nphone=1\n", Format::abook, {"\t1\t"}, ""},
    };
    for (const Case& c : cases) {
        const Entries got = entries_of(c.bytes, c.f);
        EXPECT_EQ(got.lines, c.want) << c.bytes;
        // A case with a problem must have that one and no other; a case without must have none.
        if (*c.problem) {
            ASSERT_EQ(got.problems.size(), 1u) << c.bytes;
            EXPECT_NE(got.problems[0].find(c.problem), std::string::npos) << got.problems[0];
        } else {
            EXPECT_TRUE(got.problems.empty()) << c.bytes << all(got.problems);
        }
    }
}

// ---- --update ----

// The directory after an update: each entry's place, then the contacts added.
std::vector<std::string> updated(const std::vector<peop>& dir, std::vector<peop> imported, UpdatePlan** keep = nullptr) {
    // Static, so that the plan outlives the call and the pointer handed out through keep can be
    // used. The next call replaces the plan and leaves the earlier pointer dangling, so the counts
    // must be read before it.
    static std::unique_ptr<UpdatePlan> plan;
    plan = std::make_unique<UpdatePlan>(std::move(imported));
    // The plan has to see the whole directory before the first place is asked for: whether a
    // contact belongs to a later entry exactly decides which earlier entry of that name may be
    // taken.
    for (const peop& e : dir) plan->see(e);
    std::vector<std::string> out;
    auto text = [](const peop& e) {
        return std::string(field_text(e.name)) + "|" + std::string(field_text(e.tele)) + "|" + std::string(field_text(e.adre));
    };
    // The second pass goes over the entries in the same order. When place gives false the entry
    // stays as it is, and now is not read.
    for (const peop& e : dir) {
        peop now;
        out.push_back(plan->place(e, now) ? text(now) : text(e));
    }
    // Asked for last, when the entries have taken their contacts: what remains has no place in the
    // directory and is marked with a plus.
    for (const peop& e : plan->rest()) out.push_back("+" + text(e));
    if (keep) *keep = plan.get();
    return out;
}

TEST(Update, EachContactTakesThePlaceOfTheEntryOfItsName) {
    const std::vector<peop> dir = {make("Ann Lee", "555 0100", "1 Main St"), make("Bob", "555 0200", ""),
                                   make("Ann Lee", "555 0300", "2 High St"), make("Zo\x89", "", "Rue 5")};
    UpdatePlan* plan = nullptr;
    // As a vdir comes back from a sync: every card, in another order, Bob's changed, one new.
    EXPECT_EQ(updated(dir, {make("Ann Lee", "555 0300", "2 High St"), make("Cy", "1", ""), make("Bob", "555 0299", ""),
                            make("Ann Lee", "555 0100", "1 Main St"), make("Zo\x89", "", "Rue 5")},
                      &plan),
              (std::vector<std::string>{"Ann Lee|555 0100|1 Main St", "Bob|555 0299|", "Ann Lee|555 0300|2 High St",
                                        "Zo\x89||Rue 5", "+Cy|1|"}));
    // The two Anns and Zo match byte for byte, Bob has a new phone, and Cy counts in neither
    // number because he is added. This must stand before the next call of updated, which destroys
    // the plan.
    EXPECT_EQ(plan->unchanged(), 3u);
    EXPECT_EQ(plan->replaced(), 1u);
    // One Ann changed: the Ann entry that no contact holds takes it, the other stays.
    EXPECT_EQ(updated(dir, {make("Ann Lee", "555 0100", "1 Main St"), make("Ann Lee", "555 0399", "3 Low St")}),
              (std::vector<std::string>{"Ann Lee|555 0100|1 Main St", "Bob|555 0200|", "Ann Lee|555 0399|3 Low St",
                                        "Zo\x89||Rue 5"}));
    // Without exact matches, contacts of a name take the entries of that name in order;
    // more contacts than entries: the rest are added.
    EXPECT_EQ(updated(dir, {make("Ann Lee", "1", ""), make("Ann Lee", "2", ""), make("Ann Lee", "3", "")}),
              (std::vector<std::string>{"Ann Lee|1|", "Bob|555 0200|", "Ann Lee|2|", "Zo\x89||Rue 5", "+Ann Lee|3|"}));
    // The name's bytes stay as they were (an older entry's tail behind its terminator).
    peop tail = make("Bob", "555 0200", "");
    // Offset 4 is just behind "Bob" and its terminator, so the name reads the same while its bytes
    // differ from a freshly made "Bob". The match must go by the text, not by the 15 bytes.
    std::memcpy(tail.name + 4, "xyz", 3);
    UpdatePlan p({make("Bob", "9", "")});
    p.see(tail);
    peop now;
    ASSERT_TRUE(p.place(tail, now));
    EXPECT_EQ(std::string(now.name, 15), std::string(tail.name, 15));
    // The replaced phone is filled with zeros to its end, so nothing of the old "555 0200" is left
    // behind the new terminator. Only the name keeps its old tail.
    EXPECT_EQ(std::string(now.tele, 12), std::string("9\0\0\0\0\0\0\0\0\0\0\0", 12));
}

// ---- The append ----

class Append : public TempDir {};

// Sizes asked of counting_write, one for each call. Being global, the list must be cleared before
// an append that is to be measured.
std::vector<std::size_t> write_sizes;
std::ptrdiff_t counting_write(OsFile& f, const void* data, std::size_t n) {
    write_sizes.push_back(n);
    return f.write(data, n);
}
// Counts down as failing_write lets bytes through and has to be set before each append.
std::size_t fail_after = 0;  // bytes the failing write lets through in all
std::ptrdiff_t failing_write(OsFile& f, const void* data, std::size_t n) {
    // Fails in two ways, as a full disk does: the call that reaches the limit writes fewer bytes
    // than asked, and the calls after it give -1. With a limit of 0 the first call fails at once.
    if (fail_after == 0) return -1;
    const std::size_t take = std::min(n, fail_after);
    fail_after -= take;
    return f.write(data, take);
}

// The directory is written anew with the entries behind it in a few large writes.
TEST_F(Append, LargeWrites) {
    Spool spool;
    // Enough entries for a little more than three chunks of the spool, so the append has to put
    // several chunks together.
    const std::size_t count = 3 * Spool::chunk / entry_bytes + 5;
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(spool.add(make("Ann", std::to_string(i), "")));
    // One whole entry in its 69 bytes: 3 letters, 64 zeros for the rest of the 67 bytes of fields,
    // and CR LF.
    spit(path("karvex.dat"), std::string(std::string("Old") + std::string(64, '\0') + "\r\n"));
    write_sizes.clear();
    std::string err;
    ASSERT_TRUE(append_entries(path("karvex.dat").c_str(), spool, err, {}, counting_write)) << err;
    const std::size_t total = (count + 1) * 69;
    // The count includes the old entry, as the whole file is written anew. The division rounds up,
    // so a remainder costs one more write; all the writes before the last must be full blocks.
    ASSERT_EQ(write_sizes.size(), (total + Rewrite::block - 1) / Rewrite::block);
    for (std::size_t i = 0; i + 1 < write_sizes.size(); ++i) EXPECT_EQ(write_sizes[i], Rewrite::block);
    const std::string bytes = slurp(path("karvex.dat"));
    EXPECT_EQ(bytes.size(), total);
    // Bytes 69 to 137 are the first entry added, right behind the old one. The 27 bytes cover name
    // and phone, and the literal is split before "0" because \0 followed by a digit would be read
    // as one octal escape.
    EXPECT_EQ(bytes.substr(69, 69), std::string("Ann\0\0\0\0\0\0\0\0\0\0\0\0" "0\0\0\0\0\0\0\0\0\0\0\0", 27) +
                                        std::string(40, '\0') + "\r\n");
}

TEST_F(Append, BeyondTheMemoryBoundTheEntriesWaitInATemporaryFile) {
    Spool spool;
    // A hundred entries more than the spool keeps in memory. There is no karvex.dat beforehand, so
    // the append also has to create it.
    const std::size_t count = Spool::memory_bound / entry_bytes + 100;
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(spool.add(make("N", std::to_string(i), "")));
    std::string err;
    ASSERT_TRUE(append_entries(path("karvex.dat").c_str(), spool, err)) << err;
    const std::string bytes = slurp(path("karvex.dat"));
    ASSERT_EQ(bytes.size(), count * 69);
    // Offset 15 of the last entry is its phone, read as a C string up to its terminator. It holds
    // the number the entry was added with, so finding count - 1 there shows that the order
    // survived the temporary file.
    EXPECT_EQ(std::string(bytes.data() + (count - 1) * 69 + 15), std::to_string(count - 1));
}

TEST_F(Append, AFailedOrShortWriteLeavesTheFileAsItWas) {
    const std::string before = std::string("Old") + std::string(64, '\0') + "\r\n";
    // The limits stop the writing at the very start, in the middle of the old entry, after one
    // chunk, and 217 bytes further on, which is three entries and ten bytes, inside a fourth. The
    // spool holds about two chunks, so the writing always runs into the limit.
    for (std::size_t let : {std::size_t(0), std::size_t(30), Spool::chunk, Spool::chunk + 69 * 3 + 10}) {
        spit(path("karvex.dat"), before);
        Spool spool;
        for (std::size_t i = 0; i < 2 * Spool::chunk / entry_bytes; ++i) ASSERT_TRUE(spool.add(make("Ann", "1", "")));
        fail_after = let;
        std::string err;
        EXPECT_FALSE(append_entries(path("karvex.dat").c_str(), spool, err, {}, failing_write)) << let;
        EXPECT_NE(err.find("writing the new file failed"), std::string::npos) << err;
        EXPECT_EQ(slurp(path("karvex.dat")), before) << "after " << let << " bytes went through";
        // The directory must hold one file, karvex.dat itself. The half-written new file has to be
        // removed when the append fails, not just left unused.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1) << "a new file was left";
    }
}

// Behind data behind a Ctrl-Z nothing is added; a Ctrl-Z that ends the file stays its end,
// and a torn last entry is made whole first (never cut).
TEST_F(Append, TheDuplicatesAreLookedForUnderTheLockAsTheDirectoryIsThen) {
    Spool spool;
    ASSERT_TRUE(spool.add(make("Ann", "1", "")));
    ASSERT_TRUE(spool.add(make("Bob", "2", "")));
    const std::string p = path("karvex.dat");
    // The directory as the import first sees it, with neither Ann nor Bob.
    spit(p, entry_bytes_of(make("Old", "9", "")));
    std::string why;
    // not_held reads the directory file and gives back a test that is true for an entry the file
    // does not hold. The answer is as old as that reading, so Bob is still to be added at this
    // point.
    const Keep before = not_held(p, spool, why);  // the look the import takes first
    ASSERT_TRUE(before(make("Bob", "2", "")));
    // Another writer adds Bob meanwhile; the look under the lock sees him.
    spit(p, entry_bytes_of(make("Old", "9", "")) + entry_bytes_of(make("Bob", "2", "")));
    bool asked = false;
    // Called by append_entries itself, which is what makes the look fresh: it reads the file again
    // at that moment and returns a new test in place of the one made earlier.
    const KeepUnderLock keep = [&]() -> Keep {
        asked = true;
        return not_held(p, spool, why);
    };
    std::string err;
    ASSERT_TRUE(append_entries(p.c_str(), spool, err, {}, os_write, keep)) << err;
    EXPECT_TRUE(asked);
    // Bob stands once, where the other writer put him, and Ann alone is added although the spool
    // holds both.
    EXPECT_EQ(slurp(p), entry_bytes_of(make("Old", "9", "")) + entry_bytes_of(make("Bob", "2", "")) +
                            entry_bytes_of(make("Ann", "1", "")));
}

TEST_F(Append, RefusedBehindDataBehindACtrlZ) {
    const std::string entry = std::string("Old") + std::string(64, '\0') + "\r\n";
    // What the added entry must look like on disk, written out by hand: 3 letters and 12 zeros of
    // name, the phone "1", 51 zeros to the end of the address, and CR LF, 69 bytes in all.
    const std::string ann = std::string("Ann") + std::string(12, '\0') + "1" + std::string(51, '\0') + "\r\n";
    struct Case {
        // In the first case the Ctrl-Z follows 69 bytes of entry and the letters "Ol", so it is
        // byte 72 counted from 1, and a further entry lies behind it. In the last, "Torn" is
        // filled with 63 zeros and CR LF up to 69 bytes before Ann is put behind it.
        std::string bytes;
        const char* says;  // "" when the entry is added
        std::string after;
    } cases[] = {
        {entry + std::string("Ol\x1A") + entry, "the Ctrl-Z at byte 72 (behind entry 1)", ""},
        {entry + entry + "\x1A", "", entry + entry + ann + "\x1A"},
        {entry + "Torn", "", entry + "Torn" + std::string(63, '\0') + "\r\n" + ann},
    };
    for (const Case& c : cases) {
        spit(path("karvex.dat"), c.bytes);
        Spool spool;
        ASSERT_TRUE(spool.add(make("Ann", "1", "")));
        std::string err;
        const bool ok = append_entries(path("karvex.dat").c_str(), spool, err);
        if (*c.says) {
            EXPECT_FALSE(ok);
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
            // A refusal must leave the file byte for byte as it was, the part behind the Ctrl-Z
            // included.
            EXPECT_EQ(slurp(path("karvex.dat")), c.bytes);
        } else {
            EXPECT_TRUE(ok) << err;
            EXPECT_EQ(slurp(path("karvex.dat")), c.after);
        }
    }
}

} // namespace
