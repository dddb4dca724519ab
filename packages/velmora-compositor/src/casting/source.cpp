/*
 * Parses a desktop source spec into either a rectangle or a monitor name, and renders cast
 * lifecycle events as debug text.
 */
#include "velmora/compositor/casting/source.hpp"

#include <limits>

#include "velmora/text.hpp"

namespace velmora::compositor::casting {
namespace {

// An optional sign, then digits and nothing else, within i32.
std::optional<std::int32_t> signed_number(std::string_view text) {
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
        if (text.starts_with('+')) return std::nullopt;
    }
    // Example: "-2147483648" gives a magnitude of 2147483648, which is allowed only with the sign,
    // and negating it in 64 bits keeps it in range. "-+5" is refused above.
    const std::uint64_t most = negative ? std::uint64_t(std::numeric_limits<std::int32_t>::max()) + 1
                                        : std::uint64_t(std::numeric_limits<std::int32_t>::max());
    const auto magnitude = text::unsigned_number(text, 10, most);
    if (!magnitude) return std::nullopt;
    return negative ? std::int32_t(-std::int64_t(*magnitude)) : std::int32_t(*magnitude);
}

// Returns the text before the first separator and advances text past it. Without the separator,
// text is left as it was.
std::optional<std::string_view> before(std::string_view& text, char separator) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view head = text.substr(0, at);
    text.remove_prefix(at + 1);
    return head;
}

}  // namespace

// Text of the form x,y,wxh, such as "10,20,640x480", becomes a Region. Anything else, including
// "10,20,640" or a part that is not a number, is taken whole as a monitor name.
Source Source::desk(std::string_view text) {
    std::string_view rest = text;
    const auto x = before(rest, ',');
    const auto y = x ? before(rest, ',') : std::nullopt;
    const auto width = y ? before(rest, 'x') : std::nullopt;
    if (width) {
        const auto x_value = signed_number(*x), y_value = signed_number(*y);
        const auto w_value = signed_number(*width), h_value = signed_number(rest);
        if (x_value && y_value && w_value && h_value) return {Region{{*x_value, *y_value, *w_value, *h_value}}};
    }
    return {Monitor{std::string(text)}};
}

std::string lifecycle::Ended::debug() const {
    switch (kind) {
        case Kind::ConsumerLeft: return "ConsumerLeft";
        case Kind::SourceGone: return "SourceGone";
        case Kind::Stopped: return "Stopped";
        case Kind::Failed: return "Failed(\"" + why + "\")";
    }
    // Reached only for a kind value outside the listed ones.
    return "Failed";
}

std::string Event::debug() const {
    if (const auto* ready = std::get_if<Ready>(&what)) return "Ready { node: " + std::to_string(ready->node) + " }";
    // Anything that is not Ready is read as Ended.
    return "Ended(" + std::get<lifecycle::Ended>(what).debug() + ")";
}

}  // namespace velmora::compositor::casting
