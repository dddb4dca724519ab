#pragma once
// Read errors of the JSON engine: a message and, when reading text, where the reader stood.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::json {

struct Error {
    std::string message;
    // 0 when the error arose from values already read (no place in the text).
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    bool has_position() const { return line != 0; }
    // "message at line L column C", or the message alone without a position.
    std::string to_string() const;
    bool operator==(const Error&) const = default;
};

}  // namespace velmora::json
