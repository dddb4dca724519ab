#pragma once
// The desktop entry of an installed web app: its file stem, its text, and the address it
// was installed from read back out of it.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::launch::desktop_entry {

// "velmora-app-" and the words of the address (after "://", before "?" or "#", lowercased,
// split at every byte that is not a letter, digit or ".") joined with "-".
std::string file_stem(std::string_view address);

// Tab, line feed, carriage return and backslash escaped for a desktop-entry value.
std::string escaped(std::string_view text);

// The whole entry: [Desktop Entry], Type, Name, Icon when there is one, Exec opening `start`
// with `velmora open-app`, and X-Velmora-Installed-From.
std::string desktop_entry(std::string_view name, std::string_view start, const std::optional<std::string>& icon,
                          std::string_view installed_from);

// The unescaped value of the first X-Velmora-Installed-From line, if any.
std::optional<std::string> installed_from(std::string_view entry);

}  // namespace velmora::launch::desktop_entry
