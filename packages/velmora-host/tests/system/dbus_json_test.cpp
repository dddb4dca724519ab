/*
 * Tests dbus_json, which converts D-Bus message bodies to and from JSON. read checks a JSON array
 * against a body signature and turns it into variants, refusing with an exact message. written
 * turns variants back into JSON text, and body_of gives a body whose signature is derived from its
 * values. The table test checks that each accepted body reads back to the same JSON and signature,
 * and that each refused body gives its exact message. The other tests cover how values take their
 * types, how keys are ordered and merged, what cannot be written as JSON, and nesting depth.
 */
#include "velmora/host/system/dbus_json.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/json/io.hpp"

namespace velmora::host::dbus_json {
namespace {

// One row of the table: a signature, a JSON body text, and the exact refusal message, if any.
struct Case {
    const char* signature;
    const char* body;
    const char* refusal;  // nullptr: accepted
};

// Each accepted body reads back as the same JSON; each refused one with exactly this text.
TEST(DbusJson, BodiesAreAcceptedOrRefusedWithTheirText) {
    // Worth noting: 1e2 is read as the float 100.0, so it is not a u. 2^64 does not fit an
    // integer, so it is reported as a double. A variant is an object with a signature and a value.
    // Dict keys are JSON names parsed as the key type, so "one" is not a u and "true" is a b. g
    // accepts the empty signature.
    const Case cases[] = {
        {"", "[]", nullptr},
        {"", "", "EOF while parsing a value at line 1 column 0"},
        {"s", "[]", "0 values for 1 types"},
        {"sss", "[\"a\",\"b\"]", "2 values for 3 types"},
        {"a{s", "[]", "a{s is not a body signature"},
        {"k", "[1]", "k is not a body signature"},
        {"(ss)", "[[\"a\",\"b\"]]", nullptr},
        {"i", "[1] x", "trailing characters at line 1 column 5"},
        {"i", "[1]  \n", nullptr},
        {"i", "{}", "the body is not a JSON array"},
        {"y", "[255]", nullptr},
        {"y", "[256]", "256 is not a y"},
        {"y", "[-1]", "-1 is not a y"},
        {"y", "[1.0]", "1.0 is not a y"},
        {"y", "[\"1\"]", "\"1\" is not a y"},
        {"b", "[true]", nullptr},
        {"b", "[1]", "1 is not a b"},
        {"n", "[-32768]", nullptr},
        {"n", "[32768]", "32768 is not a n"},
        {"q", "[65535]", nullptr},
        {"q", "[-1]", "-1 is not a q"},
        {"i", "[-2147483648]", nullptr},
        {"i", "[2147483648]", "2147483648 is not a i"},
        {"u", "[4294967295]", nullptr},
        {"u", "[1e2]", "100.0 is not a u"},
        {"x", "[-9223372036854775808]", nullptr},
        {"x", "[9223372036854775808]", "9223372036854775808 is not a x"},
        {"t", "[18446744073709551615]", nullptr},
        {"t", "[-1]", "-1 is not a t"},
        {"t", "[18446744073709551616]", "1.8446744073709552e19 is not a t"},
        {"d", "[2.5]", nullptr},
        {"d", "[\"x\"]", "\"x\" is not a d"},
        {"s", "[\"h\\u00e9\"]", nullptr},
        {"s", "[\"a\\u0000b\"]", "\"a\\u0000b\" is not a s"},
        {"o", "[\"/org/example\"]", nullptr},
        {"o", "[\"org\"]", "\"org\" is not a o"},
        {"g", "[\"a{sv}\"]", nullptr},
        {"g", "[\"\"]", nullptr},
        {"g", "[\"a{\"]", "\"a{\" is not a g"},
        {"h", "[0]", "0 is not a h"},
        {"v", "[{\"signature\":\"u\",\"value\":7}]", nullptr},
        {"v", "[{\"value\":7}]", "{\"value\":7} is not a v"},
        {"v", "[{\"signature\":\"u\",\"value\":-1}]", "-1 is not a u"},
        {"v", "[{\"signature\":\"\",\"value\":1}]", "1 is not a "},
        {"v", "[{\"signature\":\"k\",\"value\":1}]", "{\"signature\":\"k\",\"value\":1} is not a v"},
        {"v", "[{\"signature\":1,\"value\":1}]", "{\"signature\":1,\"value\":1} is not a v"},
        {"(ii)", "[[1]]", "[1] is not a (ii)"},
        {"ay", "[[104,105]]", nullptr},
        {"ay", "[\"hi\"]", "\"hi\" is not a ay"},
        {"ay", "[[104,300]]", "300 is not a y"},
        {"as", "[[]]", nullptr},
        {"a{uv}", "[{\"1\":{\"signature\":\"s\",\"value\":\"x\"}}]", nullptr},
        {"a{uv}", "[{\"one\":{\"signature\":\"s\",\"value\":\"x\"}}]", "one is not a u"},
        {"a{us}", "[{\"-1\":\"x\"}]", "-1 is not a u"},
        {"a{bs}", "[{\"true\":\"x\"}]", nullptr},
        {"a{os}", "[{\"nope\":\"x\"}]", "\"nope\" is not a o"},
        {"a{ss}", "[[]]", "[] is not a a{ss}"},
        {"ah", "[[]]", nullptr},
        {"ah", "[[3]]", "3 is not a h"},
        {"[", "[]", "[ is not a body signature"},
    };
    // SCOPED_TRACE puts the signature and body in any failure message, since the table has no row
    // numbers.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signature) + " " + c.body);
        auto read_body = read(c.signature, c.body);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(read_body) << read_body.error().message;
            // The parsed JSON values are compared, not the text, so trailing whitespace such as
            // "[1]  \n" still matches.
            EXPECT_EQ(json::parse(written(*read_body)).value(), json::parse(c.body).value());
            // The signature derived from the read variants must equal the one given, including the
            // empty signature for [].
            EXPECT_EQ(dbus::body_signature(*read_body), c.signature);
        } else {
            ASSERT_FALSE(read_body);
            EXPECT_EQ(read_body.error().message, c.refusal);
        }
    }
}

TEST(DbusJson, ValuesConvertToTheirTypes) {
    // For d, the integer 3 becomes the double 3.0. The v holds a boxed (ii) structure. The dict is
    // written with b before a.
    auto body = read("dva{sv}", R"([3, {"signature":"ii","value":[1,2]}, {"b":{"signature":"u","value":1},"a":{"signature":"s","value":"x"}}])");
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ((*body)[0], dbus::Variant(3.0));
    EXPECT_EQ((*body)[1], dbus::Variant::boxed(dbus::Variant::structure({dbus::Variant(1), dbus::Variant(2)})));
    const auto& entries = (*body)[2].items();
    ASSERT_EQ(entries.size(), 2u);
    // Entries are ordered by their names, not by where they appear in the JSON text.
    EXPECT_EQ(entries[0].items()[0], dbus::Variant("a"));  // taken in the order of the names
    EXPECT_EQ(entries[1].items()[0], dbus::Variant("b"));

    // A name given twice is one entry, the last one, as it would be written.
    auto twice = read("a{ss}", R"([{"k":"first","j":"x","k":"last"}])");
    ASSERT_TRUE(twice) << twice.error().message;
    ASSERT_EQ((*twice)[0].items().size(), 2u);
    // The two entries are j and k, in name order, so the second one is k, and it holds the later
    // of its two values.
    EXPECT_EQ((*twice)[0].items()[1].items()[1], dbus::Variant("last"));
}

TEST(DbusJson, ReceivedValuesWriteAsJson) {
    EXPECT_EQ(written({}), "[]");
    // JSON has no NaN or infinity, so both are written as null.
    EXPECT_EQ(written({dbus::Variant(std::numeric_limits<double>::quiet_NaN()),
                       dbus::Variant(-std::numeric_limits<double>::infinity())}),
              "[null,null]");
    // A boxed variant is written as an object naming its inner signature and value, the same shape
    // that read accepts.
    EXPECT_EQ(written({dbus::Variant::boxed(dbus::Variant::structure({dbus::Variant(1), dbus::Variant(2)}))}),
              R"j([{"signature":"(ii)","value":[1,2]}])j");
    const dbus::Variant dict = dbus::Variant::array(
        "{us}", {dbus::Variant::dict_entry(dbus::Variant(2u), dbus::Variant("b")),
                 dbus::Variant::dict_entry(dbus::Variant(10u), dbus::Variant("a"))});
    // Keys are ordered as strings, so "10" comes before "2" even though 2 is smaller.
    EXPECT_EQ(written({dict}), R"([{"10":"a","2":"b"}])");
    const dbus::Variant by_bool = dbus::Variant::array(
        "{bd}", {dbus::Variant::dict_entry(dbus::Variant(true), dbus::Variant(-1.5))});
    EXPECT_EQ(written({by_bool}), R"([{"true":-1.5}])");
    // Standard input is duplicated, so the test has a real descriptor to wrap. A descriptor is
    // written as null, an object path as a string, and an int16 as a number.
    auto fd = dbus::UnixFd::duplicate(0);
    ASSERT_TRUE(fd);
    EXPECT_EQ(written({dbus::Variant(*fd), dbus::Variant(dbus::ObjectPath{"/a"}), dbus::Variant(std::int16_t{-3})}),
              R"([null,"/a",-3])");
    // The signature concatenates the signature of each value, so a string and a uint32 give su,
    // and no values give the empty signature.
    EXPECT_EQ(body_of({}).signature, "");
    EXPECT_EQ(body_of({dbus::Variant("x"), dbus::Variant(1u)}).signature, "su");
}

TEST(DbusJson, DeepBodiesAreRefusedByTheReader) {
    // The body nests 201 arrays deep. The reader refuses it before the signature check can, so the
    // message is about recursion rather than types.
    std::string deep = "[" + std::string(200, '[') + std::string(200, ']') + "]";
    auto body = read("s", deep);
    ASSERT_FALSE(body);
    // Only the prefix is checked; the column that follows is left open.
    EXPECT_TRUE(body.error().message.starts_with("recursion limit exceeded at line 1 column "));
}

}  // namespace
}  // namespace velmora::host::dbus_json
