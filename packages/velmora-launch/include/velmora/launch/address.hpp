#pragma once
// Text typed after open-url or open-app, as the address to open.
#include <string>
#include <string_view>

namespace velmora::launch::address {

// Whether the text begins with a scheme and ":": a letter, then letters, digits, "+", "-", ".".
bool has_scheme(std::string_view text);

// The text itself when it has a scheme; otherwise a file:// address of the path taken from
// `directory`, every byte outside [0-9A-Za-z-./_~] percent-encoded as it stands (bytes that
// are not UTF-8 included, so the address names the very file).
std::string url_for(std::string_view text, std::string_view directory);

}  // namespace velmora::launch::address
