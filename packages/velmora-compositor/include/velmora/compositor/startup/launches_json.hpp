#pragma once
// The JSON mapping of the records in launches.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/compositor/startup/launches.hpp"
#include "velmora/json.hpp"

namespace velmora::compositor::launches {

constexpr auto json_record(json::Of<Launch>) {
    return json::record("Launch", json::field("command", &Launch::command),
                        json::field("started", &Launch::started));
}

constexpr auto json_record(json::Of<Record>) {
    return json::record("Record", json::field("wayland_display", &Record::wayland_display),
                        json::field("clients", &Record::clients));
}

}  // namespace velmora::compositor::launches

// Process ids as decimal keys; the number orders them, not the text.
template <>
struct velmora::json::Codec<velmora::compositor::launches::Clients> {
    using Clients = velmora::compositor::launches::Clients;

    struct Visitor : json::Visitor<Visitor> {
        Clients& out;
        explicit Visitor(Clients& o) : out(o) {}
        std::string expecting() const { return "a map"; }
        template <class M> Fault visit_map(M& map) {
            out.clear();
            for (;;) {
                bool more = false;
                std::string_view key;
                VELMORA_JSON_TRY(map.next_key(more, key));
                if (!more) return {};
                auto pid = parse_pid(key);
                if (!pid) return invalid_value(Unexpected::of_str(key), "u32");
                velmora::compositor::launches::Launch launch;
                VELMORA_JSON_TRY(map.next_value([&](auto& sub) { return read_into(sub, launch); }));
                out.insert_or_assign(*pid, std::move(launch));
            }
        }
    };

    static std::optional<std::uint32_t> parse_pid(std::string_view key) {
        if (key.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : key) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            if (n > 0xffffffffu) return std::nullopt;
        }
        return static_cast<std::uint32_t>(n);
    }

    template <class D> static Fault read(D& d, Clients& out) {
        Visitor v(out);
        return d.deserialize_map(v);
    }
    static void write(Writer& w, const Clients& clients) {
        w.begin_object();
        for (const auto& [pid, launch] : clients) {
            w.key(std::to_string(pid));
            write_to(w, launch);
        }
        w.end_object();
    }
};
