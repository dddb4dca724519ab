#pragma once
// The lines of a text file: split at line feeds, a carriage return at a line's end dropped,
// a last line without a line feed counted.
#include <string_view>
#include <vector>

namespace velmora::host {

std::vector<std::string_view> lines(std::string_view text);

}  // namespace velmora::host
