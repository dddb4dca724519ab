#pragma once
// Standard padded base64, the form bytes take on the shell link.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::host::base64 {

std::string encoded(std::string_view bytes);
// None when the text is not standard padded base64.
std::optional<std::string> decoded(std::string_view text);

inline constexpr const char* not_base64 = "not standard padded base64";

}  // namespace velmora::host::base64
