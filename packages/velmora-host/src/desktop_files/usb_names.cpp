#include "velmora/host/desktop_files/usb_names.hpp"

#include <algorithm>
#include <cerrno>

#include "velmora/host/file_bytes.hpp"
#include "velmora/host/text_lines.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::usb_names {

Result<Properties, SysError> database_properties(const std::filesystem::path& directory, std::uint32_t major,
                                                 std::uint32_t minor) {
    auto text = read_file(directory / ("c" + std::to_string(major) + ":" + std::to_string(minor)));
    if (!text) return fail(text.error());
    if (!utf8::valid(*text)) return fail(SysError(EILSEQ));
    Properties properties;
    for (std::string_view line : lines(*text)) {
        if (!line.starts_with("E:")) continue;
        line.remove_prefix(2);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        properties.insert_or_assign(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return properties;
}

std::optional<std::string> property(const Properties& properties, std::string_view key, std::string_view fallback) {
    if (auto found = properties.find(std::string(key)); found != properties.end()) return found->second;
    if (auto found = properties.find(std::string(fallback)); found != properties.end()) {
        std::string value = found->second;
        std::replace(value.begin(), value.end(), '_', ' ');
        return value;
    }
    return std::nullopt;
}

Names names(const Properties& properties) {
    return {property(properties, "ID_VENDOR_FROM_DATABASE", "ID_VENDOR"),
            property(properties, "ID_MODEL_FROM_DATABASE", "ID_MODEL")};
}

}  // namespace velmora::host::usb_names
