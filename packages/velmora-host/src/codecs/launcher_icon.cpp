/*
 * Turns icon bytes into a Base64 data URL, choosing the media type by sniffing: a PNG signature or
 * JPEG start prefix first, else any "<svg" text anywhere in the bytes; unrecognised bytes give no
 * URL.
 */
#include "velmora/host/codecs/launcher_icon.hpp"

#include "velmora/host/codecs/base64.hpp"

namespace velmora::host::launcher_icon {

namespace {

constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view jpeg_start{"\xff\xd8\xff", 3};

std::optional<std::string_view> picture_type(std::string_view bytes) {
    if (bytes.starts_with(png_signature)) return "image/png";
    if (bytes.starts_with(jpeg_start)) return "image/jpeg";
    if (bytes.find("<svg") != std::string_view::npos) return "image/svg+xml";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> icon_url(std::string_view bytes) {
    const auto type = picture_type(bytes);
    if (!type) return std::nullopt;
    return "data:" + std::string(*type) + ";base64," + base64::encoded(bytes);
}

}  // namespace velmora::host::launcher_icon
