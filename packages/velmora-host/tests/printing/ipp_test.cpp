/*
 * Tests IPP encoding and decoding at the byte level. header and entry build the expected wire form
 * by hand, and each test compares it with Message::encoded or feeds it to Message::decoded.
 * Covered are groups, additional values, document bytes after the end tag, each value kind under
 * its tag, decode errors by their exact phrase, and fields too long for a 16-bit length.
 */
#include "velmora/host/printing/ipp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::host::ipp {
namespace {

using namespace std::string_literals;

// Version bytes 1 and 1, then the code and the request id, both big-endian. Code 0x4002 with id 7
// gives 01 01 40 02 00 00 00 07.
std::string header(std::uint16_t code = 0x0002, std::uint32_t id = 1) {
    std::string out = "\x01\x01"s;
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((id >> shift) & 0xFF);
    return out;
}

// One value entry: tag, name length and name, value length and bytes.
std::string entry(std::uint8_t tag, const std::string& name, const std::string& value) {
    // Name and value lengths are 16-bit big-endian, so 65535 bytes is the most either can hold.
    std::string out(1, static_cast<char>(tag));
    out += static_cast<char>(name.size() >> 8);
    out += static_cast<char>(name.size() & 0xFF);
    out += name;
    out += static_cast<char>(value.size() >> 8);
    out += static_cast<char>(value.size() & 0xFF);
    out += value;
    return out;
}

TEST(IppEncoding, WritesHeaderGroupsAdditionalValuesAndDocument) {
    Message message{0x4002, 7, {}};
    // With no groups, only the end tag 0x03 follows the header, and the document follows it
    // unchanged.
    EXPECT_EQ(message.encoded("doc"), header(0x4002, 7) + "\x03" + "doc");

    message.groups.push_back({operation_group,
                              {{"requested-attributes", {Keyword{"a"}, Keyword{"b"}, Keyword{"c"}}},
                               {"nothing", {}},
                               {"copies", {Integer{-2}}}}});
    message.groups.push_back({job_group, {}});
    // The second and third keywords go as additional values under an empty name. Integer -2 is
    // written as four big-endian bytes ff ff ff fe. The empty job group leaves only its tag 0x02
    // before the end tag.
    const std::string expected = header(0x4002, 7) + "\x01" + entry(0x44, "requested-attributes", "a") +
                                 entry(0x44, "", "b") + entry(0x44, "", "c") +
                                 entry(0x21, "copies", "\xff\xff\xff\xfe"s) + "\x02\x03";
    EXPECT_EQ(message.encoded({}), expected) << "an attribute without values leaves no trace";

    const std::string received = expected + "rest";
    auto decoded = Message::decoded(received);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // "nothing" was not written, so decoding cannot bring it back and it is dropped from the
    // expectation.
    message.groups[0].attributes.erase(message.groups[0].attributes.begin() + 1);
    EXPECT_EQ(decoded->message, message);
    // Bytes after the end tag come back as rest, where a Print-Job carries its document.
    EXPECT_EQ(decoded->rest, "rest");
}

TEST(IppEncoding, EveryKindGoesAndComesBackUnderItsTag) {
    const Message message{
        0x000B,
        0xFFFFFFFF,
        {{printer_group,
          {{"mixed",
            {Integer{2147483647}, Boolean{true}, Boolean{false}, Enum{3}, Range{-1, 9999}, Text{"é"}, Name{"n"},
             Keyword{"k"}, Uri{"ipp://h/p"}, Charset{"utf-8"}, NaturalLanguage{"en"}, MimeType{"application/pdf"},
             Other{0x32, "\x00\x00\x01\x2c\x00\x00\x01\x2c\x03"s}, Other{0x13, ""}}}}},
         {printer_group, {{"printer-name", {Name{"second"}}}}}}};
    // An encode and decode round trip must give back the same message for every value kind,
    // including the widest id 0xFFFFFFFF.
    auto decoded = Message::decoded(message.encoded({}));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->message, message) << "two groups of one tag stay two groups, in order";
}

TEST(IppDecoding, ReadsWhatTheWireSays) {
    struct Case {
        const char* what;
        std::string bytes;
        Value value;
    };
    const std::string group = "\x04"s;
    // Of these booleans only a single zero byte reads as false. Resolution (0x32), text with
    // language (0x35) and an unassigned tag keep their raw bytes in Other.
    const Case cases[] = {
        {"an empty boolean", entry(0x22, "b", ""), Boolean{true}},
        {"a two-byte boolean", entry(0x22, "b", "\x00\x00"s), Boolean{true}},
        {"a zero boolean", entry(0x22, "b", "\x00"s), Boolean{false}},
        {"a resolution", entry(0x32, "r", "123456789"), Other{0x32, "123456789"}},
        {"a text with language",
         entry(0x35, "t",
               "\x00\x02"
               "enhi"s),
         Other{0x35,
               "\x00\x02"
               "enhi"s}},
        {"an unassigned tag", entry(0x7E, "x", "\xff"s), Other{0x7E, "\xff"s}},
    };
    for (const Case& c : cases) {
        auto decoded = Message::decoded(header() + group + c.bytes + "\x03");
        ASSERT_TRUE(decoded.ok()) << c.what << ": " << decoded.error();
        ASSERT_EQ(decoded->message.groups.size(), 1u) << c.what;
        EXPECT_EQ(decoded->message.groups[0].attributes.at(0).values, std::vector<Value>{c.value}) << c.what;
    }

    // Version 2.0 decodes just as 1.1 does.
    std::string other_version = header() + "\x03";
    other_version[0] = 0x02;
    other_version[1] = 0x00;
    EXPECT_TRUE(Message::decoded(other_version).ok()) << "the version is the caller's business";
    EXPECT_TRUE(Message::decoded(header() + "\x03").ok());
}

TEST(IppDecoding, NamesWhatIsWrong) {
    struct Case {
        std::string bytes;
        std::string_view phrase;
    };
    const std::string g = "\x01"s;
    // 7 bytes is shorter than the 8-byte header, a message without its end tag is cut short, and
    // so is an entry cut inside its value. When both the name and the value are bad, the value's
    // error is reported. Enum 0x23 must be four bytes like an integer.
    const Case cases[] = {
        {"\x01\x01\x00\x00\x00\x00\x00"s, "cut short"},
        {header(), "cut short"},
        {header() + g, "cut short"},
        {header() + g + entry(0x44, "k", "v"), "cut short"},
        {header() + g + entry(0x44, "k", "value").substr(0, 9), "cut short"},
        {header() + entry(0x44, "k", "v") + "\x03", "a value before any group"},
        {header() + g + entry(0x44, "", "v") + "\x03", "an additional value before any attribute"},
        {header() + g + entry(0x44, "\xff", "v") + "\x03", "a name that is not UTF-8"},
        {header() + g + entry(0x45, "u", "\xc3") + "\x03", "text that is not UTF-8"},
        {header() + g + entry(0x45, "\xff", "\xc3") + "\x03", "text that is not UTF-8"},  // the value first
        {header() + g + entry(0x21, "i", "\x00\x01"s) + "\x03", "an integer that is not four bytes"},
        {header() + g + entry(0x23, "e", "12345") + "\x03", "an integer that is not four bytes"},
        {header() + g + entry(0x33, "r", "1234") + "\x03", "a range that is not eight bytes"},
    };
    for (const Case& c : cases) {
        auto decoded = Message::decoded(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.phrase;
        EXPECT_EQ(decoded.error(), c.phrase);
    }
}

TEST(IppEncoding, NamesTheFieldTooLongForItsLength) {
    // 65535 bytes still fits; adding a 65536-byte value makes oversized() name the attribute.
    Message message{0x0002, 1, {{operation_group, {{"job-name", {Name{std::string(65535, 't')}}}}}}};
    EXPECT_EQ(message.oversized(), std::nullopt);
    message.groups[0].attributes[0].values.push_back(Name{std::string(65536, 't')});
    EXPECT_EQ(message.oversized(), "job-name");
}

}  // namespace
}  // namespace velmora::host::ipp
