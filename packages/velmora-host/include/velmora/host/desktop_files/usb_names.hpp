#pragma once
// Vendor and model names of USB devices from their udev properties, read from udev's
// run-time database as text when the caller has no properties of its own.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::host::usb_names {

using Properties = std::map<std::string, std::string>;

struct Names {
    std::optional<std::string> vendor;
    std::optional<std::string> model;
    bool operator==(const Names&) const = default;
};

// The E: lines of the record "c<major>:<minor>" in the directory (/run/udev/data).
Result<Properties, SysError> database_properties(const std::filesystem::path& directory, std::uint32_t major,
                                                 std::uint32_t minor);

// The key's value as it is, else the fallback key's with "_" read as spaces.
std::optional<std::string> property(const Properties& properties, std::string_view key, std::string_view fallback);

Names names(const Properties& properties);

}  // namespace velmora::host::usb_names
