#include "velmora/launch/app_host/folder_chooser.hpp"

#include <optional>
#include <vector>

namespace velmora::launch::folder_chooser {
namespace {

constexpr std::string_view local_scheme = "file://";

// "uris" as texts: an array of strings, or of variants that each hold a string.
std::optional<std::vector<std::string>> texts(const dbus::Variant& value) {
    // 'a' is the D-Bus array code and 's' the string code; one non-string element rejects the
    // whole list.
    if (value.type() != 'a') return std::nullopt;
    std::vector<std::string> out;
    for (const dbus::Variant& item : value.items()) {
        const dbus::Variant& held = item.type() == 'v' ? item.items().front() : item;
        const std::string* text = held.basic<std::string>('s');
        if (text == nullptr) return std::nullopt;
        out.push_back(*text);
    }
    return out;
}

// Returns -1 for a non-hex character, so the caller copies a malformed escape through as written.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only %XX escapes: "+", "?" and "#" are bytes of the path like any other.
std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size requires both digits to exist, so "%4" at the end, or "%zz", is copied
        // through literally.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For example, "%20" gives 2*16+0 = 32, a space, and "%2F" gives 47, a '/', which
                // becomes a real separator.
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

// Only the first URI counts; a missing key and an empty list give the same failure.
Outcome first_folder(const dbus::VariantMap& results) {
    const auto found = results.find("uris");
    if (found == results.end()) return Failure{"the file chooser answered without a folder"};
    const auto uris = texts(found->second);
    if (!uris) {
        return Failure{"the file chooser's uris: a value of the type \"" + found->second.signature() +
                       "\" is not a list of strings"};
    }
    if (uris->empty()) return Failure{"the file chooser answered without a folder"};
    const std::string& uri = uris->front();
    // An authority ("localhost", a server) names no folder of this machine's.
    if (!uri.starts_with(local_scheme) || uri.size() == local_scheme.size() || uri[local_scheme.size()] != '/')
        return Failure{uri + " is not a local folder"};
    return Folder{percent_decoded(std::string_view(uri).substr(local_scheme.size()))};
}

}  // namespace velmora::launch::folder_chooser
