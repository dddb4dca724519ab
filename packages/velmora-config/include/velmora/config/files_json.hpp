#pragma once
// The JSON mapping of the records in files.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/config/files.hpp"
#include "velmora/config/value_fault.hpp"
#include "velmora/json.hpp"

namespace velmora::config {

constexpr auto json_record(json::Of<FilesConfig>) {
    return json::record("FilesConfig", json::field("omit", &FilesConfig::omit, json::has_default));
}

}  // namespace velmora::config

// The patterns are compiled while they are read, so a bad one is a reading error.
template <>
struct velmora::json::Codec<velmora::config::Omit> {
    template <class D>
    static Fault read(D& d, config::Omit& out) {
        std::vector<std::string> patterns;
        VELMORA_JSON_TRY(read_into(d, patterns));
        auto omit = config::Omit::compile(std::move(patterns));
        if (!omit) return config::fault_after_value(d, omit.error().message());
        out = std::move(omit).value();
        return {};
    }
    static void write(Writer& w, const config::Omit& v) { write_to(w, v.patterns()); }
};
