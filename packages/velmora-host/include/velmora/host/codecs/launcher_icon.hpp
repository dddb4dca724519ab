#pragma once
// A launcher's icon as the shell shows it: a data URL of the picture's bytes, for the picture
// kinds a page can show without help.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::host::launcher_icon {

// "data:image/png;base64,…" (or image/jpeg, image/svg+xml) from the bytes' signature; none
// for any other kind of picture. PNG and JPEG are known by their first bytes, SVG by "<svg"
// anywhere, so that a declaration or white space before it does not hide it.
std::optional<std::string> icon_url(std::string_view bytes);

}  // namespace velmora::host::launcher_icon
