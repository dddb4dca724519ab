#include "velmora/compositor/seat/keymap_text.hpp"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>

#include "velmora/invariant.hpp"

namespace velmora::compositor {

Result<std::string, config::keymap::UnknownLayout> keymap_text(const config::KeyboardConfig& keyboard) {
    auto compiled = config::keymap::compiled(keyboard);
    if (!compiled) return fail(std::move(compiled).error());
    std::unique_ptr<char, decltype(&std::free)> written(
        xkb_keymap_get_as_string(compiled->get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
    check(written != nullptr, "xkb writes out a keymap it has compiled");
    return std::string(written.get());
}

}  // namespace velmora::compositor
