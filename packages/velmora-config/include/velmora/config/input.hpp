#pragma once
// The `input` section: the keymap's rule names and which display each pointer device covers.
#include <string>
#include <vector>

#include "velmora/config/output.hpp"
#include "velmora/result.hpp"

namespace velmora::config {

struct KeyboardConfig {
    std::string xkb_rules;
    std::string xkb_model;
    std::string xkb_layout = "us";
    std::string xkb_variant;
    std::vector<std::string> xkb_options;
    bool operator==(const KeyboardConfig&) const = default;

    // The options joined with "," and nothing else, as the keymap library takes them.
    std::string xkb_options_string() const;

};

// A device, by evdev name or phys, and the display it covers, by any name of a monitor.
struct PointerConfig {
    std::string device;
    std::string display;
    bool operator==(const PointerConfig&) const = default;

};

// A binding that applies to the connected monitors; `display` is the monitor's id.
struct PointerTarget {
    std::string device;
    std::string display;
    bool operator==(const PointerTarget&) const = default;
};

struct InputConfig {
    KeyboardConfig keyboard;
    std::vector<PointerConfig> pointers;
    bool operator==(const InputConfig&) const = default;

    // Succeeds, or fails with the message of the first rule that fails.
    Result<Unit, std::string> validate() const;

    // The bindings whose display names one of `monitors`, in binding order.
    std::vector<PointerTarget> pointer_targets(const std::vector<Connected>& monitors) const;
};

}  // namespace velmora::config
