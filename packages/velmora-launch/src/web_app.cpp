/*
 * Finds the web app manifest a page links to and turns the manifest JSON into a WebApp holding a
 * name, a start address and the best icon. manifest_link scans the page HTML for a link tag whose
 * rel includes manifest and resolves its href against the page. web_app reads the manifest and
 * takes name, falling back to short_name. It resolves start_url against the manifest, using the
 * page when start_url is absent, refuses a start on a different origin from the page, and ranks
 * the icons. Every failure becomes a WebAppError kind with its own message text.
 */
#include "velmora/launch/web_app_json.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

#include "velmora/launch/web_address.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {

namespace {

using web_address::ascii_lower;

// The five ASCII spaces of HTML, used to split words and to end attribute names and unquoted
// values.
bool html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Unicode whitespace code points; they are skipped only around the = of an attribute.
bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Stops at an invalid UTF-8 sequence as well as at any non-space character, so a bad byte ends the
// skip instead of stalling it.
std::size_t skip_unicode_space(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const utf8::Decoded decoded = utf8::decode(text, at);
        if (!decoded.valid || !unicode_space(decoded.code_point)) break;
        at += decoded.length;
    }
    return at;
}

// Splits on HTML spaces and drops empty runs, so "  a  b" gives "a" and "b".
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && html_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !html_space(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

struct Attribute {
    std::string_view name;
    std::string_view value;
};

// Reads the text after "<link" as name and value pairs; each pair is a view into tag. Slashes
// between attributes are skipped, and a name with no = gets an empty value. A quoted value runs to
// the matching quote, or to the end if unclosed; an unquoted value runs to the next space.
// Example: rel=manifest href='/m.json' gives (rel, manifest) and (href, /m.json).
std::vector<Attribute> attributes(std::string_view tag) {
    std::vector<Attribute> out;
    std::size_t i = 0;
    for (;;) {
        while (i < tag.size() && (html_space(tag[i]) || tag[i] == '/')) ++i;
        if (i == tag.size()) return out;
        const std::size_t name_start = i;
        while (i < tag.size() && !html_space(tag[i]) && tag[i] != '=') ++i;
        Attribute attribute{tag.substr(name_start, i - name_start), {}};
        i = skip_unicode_space(tag, i);
        if (i == tag.size() || tag[i] != '=') {
            out.push_back(attribute);
            continue;
        }
        i = skip_unicode_space(tag, i + 1);
        if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
            const std::size_t close = tag.find(tag[i], i + 1);
            const std::size_t end = close == std::string_view::npos ? tag.size() : close;
            attribute.value = tag.substr(i + 1, end - i - 1);
            i = close == std::string_view::npos ? tag.size() : close + 1;
        } else {
            const std::size_t start = i;
            while (i < tag.size() && !html_space(tag[i])) ++i;
            attribute.value = tag.substr(start, i - start);
        }
        out.push_back(attribute);
    }
}

// True when any attribute named rel, in any letter case, has manifest among its space-separated
// words, also in any case; for example rel="preload Manifest".
bool is_manifest_link(const std::vector<Attribute>& attributes) {
    for (const Attribute& attribute : attributes) {
        if (ascii_lower(attribute.name) != "rel") continue;
        for (std::string_view word : words(attribute.value)) {
            if (ascii_lower(word) == "manifest") return true;
        }
    }
    return false;
}

// An address counts as web exactly when parts accepts it, that is, when an http or https scheme
// comes before "://".
bool is_web(std::string_view address) { return web_address::parts(address).ok(); }

// Stands for "any" in icon sizes, so it outranks every numeric size.
constexpr std::uint32_t any_size = std::numeric_limits<std::uint32_t>::max();

std::optional<std::uint32_t> dimension(std::string_view text) {
    const auto value = velmora::text::unsigned_number(text, 10, any_size);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Returns the largest width or height listed in sizes, or 0 when sizes is absent or nothing
// parses. "any" gives any_size. Example: "16x16 48X32" lowers the second word to "48x32" and gives
// 48.
std::uint32_t icon_size(const std::optional<std::string>& sizes) {
    std::uint32_t largest = 0;
    if (!sizes) return largest;
    for (std::string_view word : words(*sizes)) {
        const std::string lowered = ascii_lower(word);
        if (lowered == "any") {
            largest = any_size;
            continue;
        }
        // Splits at the first x; a word with no x, such as "48", is ignored.
        const std::size_t x = lowered.find('x');
        if (x == std::string::npos) continue;
        const auto width = dimension(std::string_view(lowered).substr(0, x));
        const auto height = dimension(std::string_view(lowered).substr(x + 1));
        if (width && height) largest = std::max<std::uint32_t>({largest, *width, *height});
    }
    return largest;
}

// Whether the icon is an SVG (true) or a PNG (false); nothing for an icon of any other kind.
std::optional<bool> icon_kind(const ManifestIcon& icon) {
    // A declared type decides on its own and is compared exactly. Only when there is no type is
    // the extension of src used, after cutting off any query or fragment, so "icon.SVG?v=2" counts
    // as SVG.
    if (icon.type) {
        if (*icon.type == "image/png") return false;
        if (*icon.type == "image/svg+xml") return true;
        return std::nullopt;
    }
    const std::string_view src = std::string_view(icon.src).substr(0, icon.src.find_first_of("?#"));
    const std::size_t dot = src.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string extension = ascii_lower(src.substr(dot + 1));
    if (extension == "png") return false;
    if (extension == "svg") return true;
    return std::nullopt;
}

// An icon with no purpose counts as "any". Otherwise "any" must be one of its words, matched with
// exact case.
bool for_any_purpose(const ManifestIcon& icon) {
    // Named, so that it outlives the words the loop reads from it.
    const std::string purpose = icon.purpose.value_or("any");
    for (std::string_view word : words(purpose)) {
        if (word == "any") return true;
    }
    return false;
}

// Wraps any error alternative in a WebAppError.
WebAppError error(auto kind) { return WebAppError{std::move(kind)}; }

}  // namespace

std::string WebAppError::message() const {
    struct Text {
        std::string operator()(const NoManifest& e) const {
            return e.page + " links no web app manifest, so it cannot be installed as an app";
        }
        std::string operator()(const NotAManifest& e) const {
            return e.manifest + " is not a web app manifest: " + e.reason;
        }
        std::string operator()(const Nameless& e) const {
            return e.manifest + " has neither a name nor a short_name for the app";
        }
        std::string operator()(const ForeignStart& e) const {
            return "the manifest's start_url, " + e.start + ", is on another site than " + e.page + ", which linked it";
        }
        std::string operator()(const NotWeb& e) const {
            return e.text + " is not a web address: it should start with https:// or http://";
        }
    };
    return std::visit(Text{}, kind);
}

Result<std::string, WebAppError> manifest_link(std::string_view html, std::string_view page) {
    // Tags are found in a lower-cased copy of the same length as html, so positions found there
    // index html directly. Attributes are read from html itself, so the href keeps its letter
    // case.
    const std::string lowered = ascii_lower(html);
    std::size_t at = 0;
    // The search goes on after each tag's end, so every byte is read once: a "<link" inside the
    // text of a tag (which no well-formed page has) is part of that tag, and a page of "<link"
    // with no ">" is one tag, not one tag per occurrence each read to the end.
    for (;;) {
        const std::size_t open = lowered.find("<link", at);
        if (open == std::string::npos) break;
        const std::size_t start = open + 5;
        // An unclosed tag runs to the end of the document.
        const std::size_t close = std::min(lowered.find('>', start), html.size());
        const std::vector<Attribute> found = attributes(html.substr(start, close - start));
        at = close;
        if (!is_manifest_link(found)) continue;
        // Only the first manifest link is used. Its first href wins, and a manifest link with no
        // href ends the search with NoManifest instead of trying later links.
        for (const Attribute& attribute : found) {
            if (ascii_lower(attribute.name) != "href") continue;
            auto address = web_address::resolved(page, attribute.value);
            // A page that is not a web address is reported as the page; an href that resolves to a
            // non-web address is reported as that address.
            if (!address) return fail(error(WebAppError::NotWeb{std::string(page)}));
            if (!is_web(*address)) return fail(error(WebAppError::NotWeb{*address}));
            return std::move(address).value();
        }
        break;
    }
    return fail(error(WebAppError::NoManifest{std::string(page)}));
}

Result<WebApp, WebAppError> web_app(std::string_view text, std::string_view manifest, std::string_view page) {
    auto read = json::read<Manifest>(text);
    if (!read) return fail(error(WebAppError::NotAManifest{std::string(manifest), read.error().to_string()}));
    const Manifest& document = *read;
    // name takes priority over short_name. The reference binds to whichever optional is chosen.
    const std::optional<std::string>& name = document.name ? document.name : document.short_name;
    if (!name) return fail(error(WebAppError::Nameless{std::string(manifest)}));

    // The start defaults to the page, so a manifest without start_url passes the origin check
    // whenever the page itself is a web address.
    WebApp app{*name, std::string(page), std::nullopt, false};
    if (document.start_url) {
        // start_url is resolved against the manifest address, not against the page.
        auto start = web_address::resolved(manifest, *document.start_url);
        if (!start) return fail(error(WebAppError::NotWeb{std::string(manifest)}));
        app.start = std::move(start).value();
    }
    auto start_origin = web_address::origin(app.start);
    if (!start_origin) return fail(error(WebAppError::NotWeb{app.start}));
    auto page_origin = web_address::origin(page);
    if (!page_origin) return fail(error(WebAppError::NotWeb{std::string(page)}));
    // The comparison is on the scheme and the lower-cased host text, and any port is part of that
    // host text.
    if (*start_origin != *page_origin) {
        return fail(error(WebAppError::ForeignStart{app.start, std::string(page)}));
    }

    // Usable icons are ranked by the pair (is SVG, largest size). Any SVG beats any PNG, and
    // within one kind the larger size wins; >= lets a later icon win a tie. Example: a 512 PNG
    // ranks (false, 512), below a 16 SVG at (true, 16).
    const ManifestIcon* chosen = nullptr;
    std::tuple<bool, std::uint32_t> best{false, 0};
    // Icons whose purpose does not include "any", or whose kind is neither PNG nor SVG, are never
    // chosen.
    for (const ManifestIcon& icon : document.icons) {
        if (!for_any_purpose(icon)) continue;
        const auto svg = icon_kind(icon);
        if (!svg) continue;
        const std::tuple<bool, std::uint32_t> rank{*svg, icon_size(icon.sizes)};
        if (chosen == nullptr || rank >= best) {
            chosen = &icon;
            best = rank;
        }
    }
    if (chosen != nullptr) {
        // The icon src is resolved against the manifest, and a result with a scheme other than
        // http or https is refused.
        auto icon = web_address::resolved(manifest, chosen->src);
        if (!icon) return fail(error(WebAppError::NotWeb{std::string(manifest)}));
        if (!is_web(*icon)) return fail(error(WebAppError::NotWeb{*icon}));
        app.icon = std::move(icon).value();
        app.icon_is_svg = std::get<0>(best);
    }
    return app;
}

}  // namespace velmora::launch
