#pragma once
// A file-system path is written as a JSON string of its bytes and read from one; messages
// call what it expects a "path string".
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/json/record.hpp"

template <>
struct velmora::json::Codec<std::filesystem::path> {
    struct PathVisitor : Visitor<PathVisitor> {
        std::filesystem::path& out;
        explicit PathVisitor(std::filesystem::path& o) : out(o) {}
        std::string expecting() const { return "path string"; }
        template <class D>
        Fault visit_str(D&, std::string_view s) {
            out = std::string(s);
            return {};
        }
    };
    template <class D>
    static Fault read(D& d, std::filesystem::path& out) {
        PathVisitor v(out);
        return d.deserialize_string(v);
    }
    static void write(Writer& w, const std::filesystem::path& v) { w.string(v.native()); }
};
