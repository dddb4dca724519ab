#pragma once
// The JSON mapping of the records in output.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/config/output.hpp"
#include "velmora/json.hpp"

namespace velmora::config {

constexpr auto json_values(Transform) { return json::values("normal", "rotate-90", "rotate-180", "rotate-270"); }

constexpr auto json_record(json::Of<DisplayConfig>) {
    return json::record("DisplayConfig", json::field("name", &DisplayConfig::name),
                        json::field("position", &DisplayConfig::position, json::has_default),
                        json::field("scale", &DisplayConfig::scale, json::has_default),
                        json::field("size", &DisplayConfig::size));
}

constexpr auto json_record(json::Of<DisplayPlacement>) {
    return json::record("DisplayPlacement", json::field("display", &DisplayPlacement::display),
                        json::field("enabled", &DisplayPlacement::enabled, json::has_default),
                        json::field("mode", &DisplayPlacement::mode, json::has_default),
                        json::field("position", &DisplayPlacement::position, json::has_default),
                        json::field("scale", &DisplayPlacement::scale, json::has_default),
                        json::field("transform", &DisplayPlacement::transform, json::has_default));
}

constexpr auto json_record(json::Of<Profile>) {
    return json::record("Profile", json::field("name", &Profile::name), json::field("displays", &Profile::displays));
}

constexpr auto json_record(json::Of<OutputConfig>) {
    return json::record("OutputConfig", json::field("displays", &OutputConfig::displays, json::has_default),
                        json::field("max_scale", &OutputConfig::max_scale, json::has_default),
                        json::field("profiles", &OutputConfig::profiles, json::has_default));
}

}  // namespace velmora::config

// Both pairs are JSON arrays of exactly two integers.
template <>
struct velmora::json::Codec<velmora::config::Position> {
    template <class D>
    static Fault read(D& d, config::Position& out) {
        std::array<std::int32_t, 2> pair{};
        VELMORA_JSON_TRY(read_into(d, pair));
        out = {pair[0], pair[1]};
        return {};
    }
    static void write(Writer& w, const config::Position& v) { write_to(w, std::array<std::int32_t, 2>{v.x, v.y}); }
};

template <>
struct velmora::json::Codec<velmora::config::Size> {
    template <class D>
    static Fault read(D& d, config::Size& out) {
        std::array<std::uint32_t, 2> pair{};
        VELMORA_JSON_TRY(read_into(d, pair));
        out = {pair[0], pair[1]};
        return {};
    }
    static void write(Writer& w, const config::Size& v) { write_to(w, std::array<std::uint32_t, 2>{v.width, v.height}); }
};
