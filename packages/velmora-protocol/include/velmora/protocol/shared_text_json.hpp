#pragma once
// SharedText as a JSON string: included only by the mappings of the records that hold one.
#include <string>
#include <utility>

#include "velmora/json/record.hpp"
#include "velmora/protocol/shared_text.hpp"

template <>
struct velmora::json::Codec<velmora::protocol::SharedText> {
    template <class D>
    static Fault read(D& d, protocol::SharedText& out) {
        std::string text;
        VELMORA_JSON_TRY(Codec<std::string>::read(d, text));
        out = protocol::SharedText(std::move(text));
        return {};
    }
    static void write(Writer& w, const protocol::SharedText& v) { w.string(v.str()); }
};
