#pragma once
// The surfaces told to the pages, each with its id and role: toplevels, popups and bubbles
// share one table and one name space of ids.
#include <cstdint>
#include <map>
#include <string>

#include "velmora/wayland/surface.hpp"

namespace velmora::compositor {

enum class Role : std::uint8_t { Toplevel, Popup, Bubble };

struct WindowEntry {
    std::string id;
    Role role = Role::Toplevel;
};

using WindowTable = std::map<const wayland::Surface*, WindowEntry>;

}  // namespace velmora::compositor
