#pragma once
// The standard base64 of RFC 4648 (alphabet with + and /, "=" padding), strict when decoding.
#include <string>
#include <string_view>

#include "velmora/result.hpp"

namespace velmora::host::base64 {

struct NotBase64 {
    static constexpr std::string_view message() { return "not standard padded base64"; }
    bool operator==(const NotBase64&) const = default;
};

std::string encoded(std::string_view bytes);

// Only standard padded base64 decodes: no white space, no URL-safe letters, no missing or
// inner padding. The bits after the last byte may be anything.
Result<std::string, NotBase64> decoded(std::string_view text);

}  // namespace velmora::host::base64
