// Without a compositor, an export gets a handle that names nothing.
#include "velmora/random_bytes.hpp"
#include "velmora/wayland/shell_handler.hpp"

namespace velmora::wayland {

std::string ShellHandler::exported(Surface&) { return random_hex(16, "read /dev/urandom for an xdg_foreign handle"); }

}  // namespace velmora::wayland
