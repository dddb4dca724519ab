/*
 * Encodes and decodes IPP messages: a fixed header, groups of attributes whose values are typed by
 * a tag byte, an end tag and then the document data. Values are a std::variant; tag_of, bytes_of
 * and length_of map each alternative to its tag, wire bytes and text length for encoding, and
 * value_of maps a tag and bytes back to a value while decoding. Message::encoded writes groups in
 * order after check rejects any name or value that oversized finds too long for a 16-bit length.
 * Message::decoded walks the bytes with take and returns the message with the bytes left after the
 * end tag.
 */
#include "velmora/host/printing/ipp.hpp"

#include "velmora/invariant.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::ipp {

namespace {

// True only for Textual<Tag> types, so length_of can treat every text kind alike.
template <class>
inline constexpr bool is_textual = false;
template <std::uint8_t Tag>
inline constexpr bool is_textual<Textual<Tag>> = true;

// Big-endian and only the low 16 bits; callers keep lengths within 65535 through oversized.
void put16(std::string& out, std::size_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void put32(std::string& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((bits >> shift) & 0xFF);
}

// Reads up to four bytes big-endian; callers pass at least four, e.g. bytes 00 00 01 02 read as
// 258.
std::uint32_t read32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (char c : bytes.substr(0, 4)) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

// Needs at least two bytes; the header size check and take provide them in decoded.
std::uint16_t read16(std::string_view bytes) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                      static_cast<unsigned char>(bytes[1]));
}

std::string bytes_of(const Value& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            std::string out;
            if constexpr (std::is_same_v<V, Integer> || std::is_same_v<V, Enum>) {
                put32(out, v.value);
            } else if constexpr (std::is_same_v<V, Boolean>) {
                out += static_cast<char>(v.value ? 1 : 0);
            } else if constexpr (std::is_same_v<V, Range>) {
                put32(out, v.lower);
                put32(out, v.upper);
            } else if constexpr (std::is_same_v<V, Other>) {
                out = v.bytes;
            } else {
                out = v.text;
            }
            return out;
        },
        value);
}

// Only Other and textual values can be long; fixed-size kinds report zero, so oversized never
// flags them.
std::size_t length_of(const Value& value) {
    if (const auto* other = std::get_if<Other>(&value)) return other->bytes.size();
    return std::visit(
        [](const auto& v) -> std::size_t {
            using V = std::decay_t<decltype(v)>;
            if constexpr (is_textual<V>)
                return v.text.size();
            else
                return 0;
        },
        value);
}

template <class T>
Result<Value, std::string_view> textual(std::string_view bytes) {
    // Text of any kind must be valid UTF-8 or the whole message fails to decode.
    if (!utf8::valid(bytes)) return fail(std::string_view("text that is not UTF-8"));
    return Value(T{std::string(bytes)});
}

Result<Value, std::string_view> value_of(std::uint8_t tag, std::string_view bytes) {
    switch (tag) {
        case 0x21:
        case 0x23: {
            // Integer and enum share the four-byte signed big-endian form and differ only in their
            // tag.
            if (bytes.size() != 4) return fail(std::string_view("an integer that is not four bytes"));
            const auto number = static_cast<std::int32_t>(read32(bytes));
            return tag == 0x21 ? Value(Integer{number}) : Value(Enum{number});
        }
        // Any bytes but exactly one zero byte read as true, an empty value included.
        case 0x22: return Value(Boolean{!(bytes.size() == 1 && bytes[0] == 0)});
        case 0x33:
            if (bytes.size() != 8) return fail(std::string_view("a range that is not eight bytes"));
            return Value(
                Range{static_cast<std::int32_t>(read32(bytes)), static_cast<std::int32_t>(read32(bytes.substr(4)))});
        case Text::tag: return textual<Text>(bytes);
        case Name::tag: return textual<Name>(bytes);
        case Keyword::tag: return textual<Keyword>(bytes);
        case Uri::tag: return textual<Uri>(bytes);
        case Charset::tag: return textual<Charset>(bytes);
        case NaturalLanguage::tag: return textual<NaturalLanguage>(bytes);
        case MimeType::tag: return textual<MimeType>(bytes);
        // Unknown tags keep their tag and raw bytes, so encoded writes them back unchanged.
        default: return Value(Other{tag, std::string(bytes)});
    }
}

// Takes `count` bytes off the front of `bytes`, or nothing when there are fewer.
std::optional<std::string_view> take(std::string_view& bytes, std::size_t count) {
    if (bytes.size() < count) return std::nullopt;
    const std::string_view taken = bytes.substr(0, count);
    bytes.remove_prefix(count);
    return taken;
}

}  // namespace

std::uint8_t tag_of(const Value& value) {
    return std::visit(
        [](const auto& v) -> std::uint8_t {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Integer>)
                return 0x21;
            else if constexpr (std::is_same_v<V, Boolean>)
                return 0x22;
            else if constexpr (std::is_same_v<V, Enum>)
                return 0x23;
            else if constexpr (std::is_same_v<V, Range>)
                return 0x33;
            else if constexpr (std::is_same_v<V, Other>)
                return v.tag;
            else
                return V::tag;
        },
        value);
}

const std::string* text_of(const Value& value) {
    // Only Text, Name and Keyword count; Uri, Charset and the other textual kinds give null.
    if (const auto* text = std::get_if<Text>(&value)) return &text->text;
    if (const auto* name = std::get_if<Name>(&value)) return &name->text;
    if (const auto* keyword = std::get_if<Keyword>(&value)) return &keyword->text;
    return nullptr;
}

const Attribute* Group::find(std::string_view name) const {
    for (const Attribute& attribute : attributes) {
        if (attribute.name == name) return &attribute;
    }
    return nullptr;
}

// Returns the offending attribute's name, cut to 64 bytes plus an ellipsis when the name itself is
// too long. Attributes without values are skipped because encoded writes nothing for them.
std::optional<std::string> Message::oversized() const {
    for (const Group& group : groups) {
        for (const Attribute& attribute : group.attributes) {
            if (attribute.values.empty()) continue;
            if (attribute.name.size() > longest_field) return attribute.name.substr(0, 64) + "…";
            for (const Value& value : attribute.values) {
                if (length_of(value) > longest_field) return attribute.name;
            }
        }
    }
    return std::nullopt;
}

std::string Message::encoded(std::string_view document) const {
    // put16 keeps only 16 bits, so a longer field would throw off every length after it; the check
    // stops that before encoding.
    check(!oversized(), "an IPP message holds no name or value longer than 65535 bytes");
    std::string out;
    // Version 1.1 as two bytes, followed by the operation or status code and the request id.
    out += '\x01';
    out += '\x01';
    put16(out, code);
    put32(out, static_cast<std::int32_t>(request_id));
    for (const Group& group : groups) {
        out += static_cast<char>(group.tag);
        for (const Attribute& attribute : group.attributes) {
            // The name goes with the first value only; later values carry an empty name, which
            // decoded reads as further values of the same attribute.
            bool first = true;
            for (const Value& value : attribute.values) {
                out += static_cast<char>(tag_of(value));
                const std::string_view name = first ? std::string_view(attribute.name) : std::string_view();
                put16(out, name.size());
                out += name;
                const std::string bytes = bytes_of(value);
                put16(out, bytes.size());
                out += bytes;
                first = false;
            }
        }
    }
    out += static_cast<char>(end_of_attributes);
    // The document follows the end tag unchanged.
    out += document;
    return out;
}

Result<Decoded, std::string_view> Message::decoded(std::string_view bytes) {
    static constexpr std::string_view cut_short = "cut short";
    // Eight bytes of header: version (not kept), code and request id.
    if (bytes.size() < 8) return fail(cut_short);
    Message message;
    message.code = read16(bytes.substr(2));
    message.request_id = read32(bytes.substr(4));
    bytes.remove_prefix(8);
    for (;;) {
        const auto tag_byte = take(bytes, 1);
        if (!tag_byte) return fail(cut_short);
        const auto tag = static_cast<std::uint8_t>((*tag_byte)[0]);
        if (tag == end_of_attributes) return Decoded{std::move(message), bytes};
        // Tags below 0x10 open a new group; end_of_attributes is tested first so it is never taken
        // for one.
        if (tag < 0x10) {
            message.groups.push_back(Group{tag, {}});
            continue;
        }
        // A value needs a group to hold it, so one before any group tag is rejected.
        if (message.groups.empty()) return fail(std::string_view("a value before any group"));
        const auto name_length = take(bytes, 2);
        if (!name_length) return fail(cut_short);
        const auto name = take(bytes, read16(*name_length));
        if (!name) return fail(cut_short);
        const auto value_length = take(bytes, 2);
        if (!value_length) return fail(cut_short);
        const auto value_bytes = take(bytes, read16(*value_length));
        if (!value_bytes) return fail(cut_short);
        auto value = value_of(tag, *value_bytes);
        if (!value) return fail(value.error());
        Group& group = message.groups.back();
        // A non-empty name starts an attribute; an empty one adds a value to the last attribute of
        // the current group.
        if (!name->empty()) {
            if (!utf8::valid(*name)) return fail(std::string_view("a name that is not UTF-8"));
            group.attributes.push_back(Attribute{std::string(*name), {std::move(value).value()}});
        } else {
            if (group.attributes.empty()) return fail(std::string_view("an additional value before any attribute"));
            group.attributes.back().values.push_back(std::move(value).value());
        }
    }
}

}  // namespace velmora::host::ipp
