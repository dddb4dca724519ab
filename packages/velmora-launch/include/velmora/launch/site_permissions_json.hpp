/*
 * Gives the site permission records their JSON form. Permissions and settings are written as
 * lowercase names, and a SitePermission or SiteSettings is a record of named fields. Defaults has
 * a codec of its own: a JSON object keyed by permission name, read into the map and written back
 * from it.
 */
#pragma once
// The JSON mapping of the records in site_permissions.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/launch/site_permissions.hpp"

namespace velmora::launch::site_permissions {

// The position of each name is the Permission's value, because the reader casts the matched index
// straight to Permission. The names must stay in the enum's order.
constexpr auto json_values(Permission) {
    return json::values("camera", "microphone", "location", "notifications", "clipboard", "midi");
}

constexpr auto json_values(Setting) { return json::values("ask", "allow", "block"); }

constexpr auto json_record(json::Of<SitePermission>) {
    return json::record("SitePermission", json::field("origin", &SitePermission::origin),
                        json::field("permission", &SitePermission::permission),
                        json::field("setting", &SitePermission::setting));
}

constexpr auto json_record(json::Of<SiteSettings>) {
    return json::record("SiteSettings", json::field("defaults", &SiteSettings::defaults),
                        json::field("sites", &SiteSettings::sites));
}

}  // namespace velmora::launch::site_permissions

template <>
struct velmora::json::Codec<velmora::launch::site_permissions::Defaults> {
    using Defaults = velmora::launch::site_permissions::Defaults;
    using Permission = velmora::launch::site_permissions::Permission;
    using Setting = velmora::launch::site_permissions::Setting;

    struct DefaultsVisitor : Visitor<DefaultsVisitor> {
        Defaults& out;
        explicit DefaultsVisitor(Defaults& o) : out(o) {}
        std::string expecting() const { return "a map"; }
        template <class M> Fault visit_map(M& map) {
            static constexpr auto names = json_values(Permission{});
            // Reading replaces what the map held, so an object with no keys gives empty defaults.
            out.clear();
            for (;;) {
                bool more = false;
                std::string_view key;
                VELMORA_JSON_TRY(map.next_key(more, key));
                if (!more) return {};
                // at stays equal to names.size() unless some name matches. For example, the key
                // "speaker" matches nothing and is refused as an unknown variant.
                std::size_t at = names.size();
                for (std::size_t i = 0; i < names.size(); ++i)
                    if (names[i] == key) at = i;
                if (at == names.size()) return unknown_variant(key, names);
                Setting setting{};
                VELMORA_JSON_TRY(map.next_value([&](auto& sub) { return read_into(sub, setting); }));
                // insert_or_assign lets a permission named twice keep its later setting. The
                // object {"camera":"ask","camera":"block"} gives Camera: Block.
                out.insert_or_assign(static_cast<Permission>(at), setting);
            }
        }
    };
    template <class D> static Fault read(D& d, Defaults& out) {
        DefaultsVisitor v(out);
        return d.deserialize_map(v);
    }
    static void write(Writer& w, const Defaults& v) {
        w.begin_object();
        // The map iterates in Permission order, so the object is written in that order whatever
        // order it was read in.
        for (const auto& [permission, setting] : v) {
            w.key(spelling(permission));
            write_to(w, setting);
        }
        w.end_object();
    }
};
