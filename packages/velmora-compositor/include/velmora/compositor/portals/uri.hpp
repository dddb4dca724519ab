#pragma once
// Percent-encoding for file:// and mailto: URIs, over raw bytes so that any file name gives a
// valid URI.
#include <string>
#include <string_view>

namespace velmora::compositor::portals::uri {

// Keeps ASCII letters, digits, "-", ".", "_", "~" and `keep`; every other byte becomes "%XX".
std::string percent_encoded(std::string_view bytes, char keep);

// "file://" and the absolute path's bytes, slashes kept.
inline std::string file_uri(std::string_view absolute_path) { return "file://" + percent_encoded(absolute_path, '/'); }

}  // namespace velmora::compositor::portals::uri
