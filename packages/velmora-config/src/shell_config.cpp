#include "velmora/config/shell_config.hpp"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstring>

#include "velmora/json.hpp"
#include "velmora/utf8.hpp"

namespace velmora::config::shell_config {

Result<KeyTable, keymap::UnknownLayout> keys(const KeyboardConfig& keyboard) {
    auto keymap = keymap::compiled(keyboard);
    if (!keymap) return fail(std::move(keymap).error());
    xkb_keymap* map = keymap->get();
    // Key codes in the keymap are evdev codes plus 8.
    constexpr xkb_keycode_t evdev_offset = 8;
    KeyTable table;
    const std::uint64_t highest = xkb_keymap_max_keycode(map);
    for (std::uint64_t code = xkb_keymap_min_keycode(map); code <= highest; ++code) {
        const auto key = static_cast<xkb_keycode_t>(code);
        if (key < evdev_offset) continue;  // no evdev code to tell
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(map, key, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(map, key, 0, level, &syms);
            for (int i = 0; i < count; ++i) {
                std::array<char, 64> buffer{};
                const int written = xkb_keysym_get_name(syms[i], buffer.data(), buffer.size());
                const std::string name = written < 0 ? std::string() : std::string(buffer.data());
                table.try_emplace(name, key - evdev_offset);
            }
        }
    }
    return table;
}

std::string options(const Config& config) {
    std::map<std::string, json::Value> object;
    for (const auto& [key, value] : config.shell_options) object.emplace(key, json::sorted(value));
    return json::to_string(object);
}

Extensions extension_lists(const ExtensionsConfig& extensions) {
    Extensions lists{extensions.web_store, {}};
    lists.unpacked.reserve(extensions.unpacked.size());
    for (const auto& folder : extensions.unpacked) lists.unpacked.push_back(utf8::sanitized(folder.native()));
    return lists;
}

}  // namespace velmora::config::shell_config
