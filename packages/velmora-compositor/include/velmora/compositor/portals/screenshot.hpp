#pragma once
// The Screenshot portal (Screenshot and PickColor), and the desktop's own screenshot that shell
// pages and the launcher ask for.
#include <memory>
#include <optional>
#include <string>

#include "velmora/compositor/portals/shots.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/protocol/system_reply.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;

dbus::Interface screenshot_interface(std::shared_ptr<Queue> queue, std::shared_ptr<const Shots> shots,
                                     std::weak_ptr<PortalBus> bus);

namespace screenshot {

// A value's boolean, false when missing or of another type.
bool flag(const dbus::VariantMap& options, const std::string& key);

// The colour of a premultiplied blue, green, red, alpha pixel, each channel from 0 to 1.
struct Colour {
    double red = 0, green = 0, blue = 0;
    bool operator==(const Colour&) const = default;
};
Colour colour_at(const host::screenshot::Shot& shot, std::uint32_t x, std::uint32_t y);

// The shell's screenshot: to `file` when named (the path), else picked in the shell's dialog
// and saved (the path) or copied (none). Blocks.
using ForTheShell =
    std::function<Result<std::optional<std::string>, protocol::SystemError>(std::optional<std::string> file)>;
ForTheShell for_the_shell(std::shared_ptr<const Shots> shots, std::shared_ptr<Queue> queue);

// Writes beside the file and renames it into place, so a failed write leaves the old file.
Result<Unit, SysError> write_in_place_of(const std::filesystem::path& file, std::string_view bytes);

}  // namespace screenshot
}  // namespace velmora::compositor::portals
