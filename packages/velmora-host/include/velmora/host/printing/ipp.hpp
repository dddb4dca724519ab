#pragma once
// IPP/1.1 messages as the CUPS client sends and reads them, and their binary encoding.
// Flat attributes with integer, boolean, enum, range and string values; every other value
// travels as raw bytes under its tag (collections arrive as consecutive values of one
// attribute).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/result.hpp"

namespace velmora::host::ipp {

// Delimiter tags of the groups this client reads and writes.
inline constexpr std::uint8_t operation_group = 0x01;
inline constexpr std::uint8_t job_group = 0x02;
inline constexpr std::uint8_t end_of_attributes = 0x03;
inline constexpr std::uint8_t printer_group = 0x04;

// Names and values are carried with 16-bit lengths.
inline constexpr std::size_t longest_field = 65535;

struct Integer {
    std::int32_t value = 0;
    bool operator==(const Integer&) const = default;
};
struct Boolean {
    bool value = false;
    bool operator==(const Boolean&) const = default;
};
struct Enum {
    std::int32_t value = 0;
    bool operator==(const Enum&) const = default;
};
struct Range {
    std::int32_t lower = 0;
    std::int32_t upper = 0;
    bool operator==(const Range&) const = default;
};
// The string kinds differ only by their tag.
template <std::uint8_t Tag>
struct Textual {
    static constexpr std::uint8_t tag = Tag;
    std::string text;
    bool operator==(const Textual&) const = default;
};
using Text = Textual<0x41>;
using Name = Textual<0x42>;
using Keyword = Textual<0x44>;
using Uri = Textual<0x45>;
using Charset = Textual<0x47>;
using NaturalLanguage = Textual<0x48>;
using MimeType = Textual<0x49>;
// Any other value tag, with its bytes as they came.
struct Other {
    std::uint8_t tag = 0;
    std::string bytes;
    bool operator==(const Other&) const = default;
};

using Value =
    std::variant<Integer, Boolean, Enum, Range, Text, Name, Keyword, Uri, Charset, NaturalLanguage, MimeType, Other>;

// The value tag the value is written under.
std::uint8_t tag_of(const Value& value);

// The text of a Text, Name or Keyword value; nothing for every other kind.
const std::string* text_of(const Value& value);

struct Attribute {
    std::string name;
    std::vector<Value> values;
    bool operator==(const Attribute&) const = default;
};

struct Group {
    std::uint8_t tag = 0;
    std::vector<Attribute> attributes;

    // The first attribute of that name, or nothing.
    const Attribute* find(std::string_view name) const;
    bool operator==(const Group&) const = default;
};

struct Decoded;

struct Message {
    std::uint16_t code = 0;  // the operation in a request, the status in an answer
    std::uint32_t request_id = 0;
    std::vector<Group> groups;

    // The name of the first attribute name or value too long for its 16-bit length, if any.
    std::optional<std::string> oversized() const;

    // The wire form followed by the document. A name or value longer than longest_field is
    // a broken invariant: callers refuse such a message first (oversized).
    std::string encoded(std::string_view document) const;

    // The message and the bytes after its end tag, or a fixed phrase naming the fault.
    static Result<Decoded, std::string_view> decoded(std::string_view bytes);

    bool operator==(const Message&) const = default;
};

struct Decoded {
    Message message;
    std::string_view rest;  // into the decoded bytes
};

}  // namespace velmora::host::ipp
