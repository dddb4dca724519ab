#pragma once
// Texts made safe to stand in an address.
#include <string>
#include <string_view>

namespace velmora::uri {

// Every byte percent-encoded ("%" and two upper-case hex digits) except ASCII letters, digits,
// "-", ".", "_", "~" and `keep`. Bytes that are not UTF-8 are encoded as they stand.
std::string percent_encoded(std::string_view text, char keep);

}  // namespace velmora::uri
