#pragma once
// The launcher's own rules for http and https addresses: splitting one, its origin, and
// resolving a reference found in a page or a manifest.
#include <optional>
#include <string>
#include <string_view>

#include "velmora/result.hpp"

namespace velmora::launch::web_address {

// An address that is not http or https (for `resolved`, the base); the text is a copy.
struct NotWeb {
    std::string text;
    bool operator==(const NotWeb&) const = default;
};

// Views into the split address, except the lowercased scheme. No fragment anywhere.
struct Parts {
    std::string scheme;  // "http" or "https"
    std::string_view host;  // user information and port included, case kept; may be empty
    std::string_view path;  // "/" when empty
    std::optional<std::string_view> query;
};

Result<Parts, NotWeb> parts(std::string_view address);
// The lowercased scheme, "://" and the lowercased host: HTTPS://H:8443/a gives https://h:8443.
Result<std::string, NotWeb> origin(std::string_view address);
// The address `reference` names in the document at `base`; never refuses the reference.
Result<std::string, NotWeb> resolved(std::string_view base, std::string_view reference);

// ASCII letters lowercased, every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace velmora::launch::web_address
