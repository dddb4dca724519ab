#pragma once
// What a site is as an app: the manifest its page links, and the name, start address and
// icon that manifest gives.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/result.hpp"

namespace velmora::launch {

struct ManifestIcon {
    std::string src;
    std::optional<std::string> sizes;
    std::optional<std::string> purpose;
    std::optional<std::string> type;
};

// The members of a web app manifest that make the app; the others are ignored.
struct Manifest {
    std::optional<std::string> name;
    std::optional<std::string> short_name;
    std::optional<std::string> start_url;
    std::vector<ManifestIcon> icons;
};

struct WebApp {
    std::string name;
    std::string start;                // absolute
    std::optional<std::string> icon;  // absolute, http or https
    bool icon_is_svg = false;
    bool operator==(const WebApp&) const = default;
};

struct WebAppError {
    struct NoManifest {
        std::string page;
        bool operator==(const NoManifest&) const = default;
    };
    struct NotAManifest {
        std::string manifest;
        std::string reason;
        bool operator==(const NotAManifest&) const = default;
    };
    struct Nameless {
        std::string manifest;
        bool operator==(const Nameless&) const = default;
    };
    struct ForeignStart {
        std::string start;
        std::string page;
        bool operator==(const ForeignStart&) const = default;
    };
    struct NotWeb {
        std::string text;
        bool operator==(const NotWeb&) const = default;
    };
    std::variant<NoManifest, NotAManifest, Nameless, ForeignStart, NotWeb> kind;

    std::string message() const;
    bool operator==(const WebAppError&) const = default;
};

// The absolute address of the first manifest link of the page at `page`. A link to anything
// but an http or https address is refused as not a web address, so a page cannot point the
// fetch at a local file.
Result<std::string, WebAppError> manifest_link(std::string_view html, std::string_view page);

// The app the manifest at `manifest` describes for the page at `page`. An icon that is not
// an http or https address is refused the same way.
Result<WebApp, WebAppError> web_app(std::string_view text, std::string_view manifest, std::string_view page);

}  // namespace velmora::launch
