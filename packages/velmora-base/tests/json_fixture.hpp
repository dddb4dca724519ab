#pragma once
// A small family of records shaped like the shell link's, for the engine's tests.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmora/json.hpp"

namespace fixture {

namespace json = velmora::json;

enum class Theme { Dark, Light };
constexpr auto json_values(Theme) { return json::values("dark", "light"); }

struct ReadFile {
    std::string path;
    bool operator==(const ReadFile&) const = default;
};

constexpr auto json_variant(json::Of<ReadFile>) { return json::variant("read_file", "ReadFile", json::field("path", &ReadFile::path)); }

struct WriteFile {
    std::string path;
    std::string data;
    bool operator==(const WriteFile&) const = default;
};

constexpr auto json_variant(json::Of<WriteFile>) {
    return json::variant("write_file", "WriteFile", json::field("path", &WriteFile::path), json::field("data", &WriteFile::data));
}

struct ReadDir {
    std::string path;
    bool operator==(const ReadDir&) const = default;
};

constexpr auto json_variant(json::Of<ReadDir>) { return json::variant("read_dir", "ReadDir", json::field("path", &ReadDir::path)); }

struct Stat {
    std::string path;
    bool operator==(const Stat&) const = default;
};

constexpr auto json_variant(json::Of<Stat>) { return json::variant("stat", "Stat", json::field("path", &Stat::path)); }

struct SystemRequest : std::variant<ReadFile, WriteFile, ReadDir, Stat> {
    using variant::variant;
};

constexpr auto json_tagged(json::Of<SystemRequest>) { return json::tagged("call", "SystemRequest"); }

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> label;
    std::optional<std::string> note;
    bool operator==(const Size&) const = default;
};

constexpr auto json_record(json::Of<Size>) {
    return json::record("Size", json::field("width", &Size::width), json::field("height", &Size::height),
                        json::field("label", &Size::label, json::has_default),
                        json::field("note", &Size::note, json::omit_if_none | json::has_default));
}

struct Hello {
    std::uint32_t protocol = 0;
    bool operator==(const Hello&) const = default;
};

constexpr auto json_variant(json::Of<Hello>) { return json::variant("hello", "Hello", json::field("protocol", &Hello::protocol)); }

struct SearchFiles {
    std::string query;
    bool operator==(const SearchFiles&) const = default;
};

constexpr auto json_variant(json::Of<SearchFiles>) { return json::variant("search_files", "SearchFiles", json::field("query", &SearchFiles::query)); }

struct Lock {
    bool operator==(const Lock&) const = default;
};

constexpr auto json_variant(json::Of<Lock>) { return json::unit_variant("lock", "Lock"); }

struct Key {
    std::string app_id;
    std::uint32_t code = 0;
    bool pressed = false;
    bool operator==(const Key&) const = default;
};

constexpr auto json_variant(json::Of<Key>) {
    return json::variant("key", "Key", json::field("app_id", &Key::app_id), json::field("code", &Key::code),
                         json::field("pressed", &Key::pressed));
}

struct SetTheme {
    Theme theme = Theme::Dark;
    bool operator==(const SetTheme&) const = default;
};

constexpr auto json_variant(json::Of<SetTheme>) { return json::variant("set_theme", "SetTheme", json::field("theme", &SetTheme::theme)); }

struct Motion {
    double x = 0;
    double y = 0;
    std::int32_t delta = 0;
    bool operator==(const Motion&) const = default;
};

constexpr auto json_variant(json::Of<Motion>) {
    return json::variant("motion", "Motion", json::field("x", &Motion::x), json::field("y", &Motion::y),
                         json::field("delta", &Motion::delta));
}

struct Request {
    std::uint64_t id = 0;
    SystemRequest request;
    bool operator==(const Request&) const = default;
};

constexpr auto json_variant(json::Of<Request>) {
    return json::variant("system_request", "SystemRequest", json::field("id", &Request::id), json::field("request", &Request::request));
}

struct Resize {
    Size size;
    bool operator==(const Resize&) const = default;
};

constexpr auto json_variant(json::Of<Resize>) { return json::wrapping("resize", "Resize", &Resize::size); }

struct Place {
    std::array<double, 2> at{};
    std::map<std::string, std::string> env;
    std::vector<Theme> themes;
    std::optional<std::uint16_t> port;
    bool operator==(const Place&) const = default;
};

constexpr auto json_variant(json::Of<Place>) {
    return json::variant("place", "Place", json::field("at", &Place::at), json::field("env", &Place::env),
                         json::field("themes", &Place::themes), json::field("port", &Place::port));
}

struct Message : std::variant<Hello, SearchFiles, Lock, Key, SetTheme, Motion, Request, Resize, Place> {
    using variant::variant;
};

constexpr auto json_tagged(json::Of<Message>) { return json::tagged("type", "Message"); }

struct Usb {
    std::vector<std::string> devices;
    bool operator==(const Usb&) const = default;
};

constexpr auto json_record(json::Of<Usb>) { return json::record("Usb", json::field("devices", &Usb::devices)); }

struct Access {
    std::string title;
    std::optional<std::string> grant_label;
    bool operator==(const Access&) const = default;
};

constexpr auto json_record(json::Of<Access>) {
    return json::record("Access", json::field("title", &Access::title),
                        json::field("grant_label", &Access::grant_label, json::omit_if_none | json::has_default));
}

struct AccessKind {
    Access body;
    bool operator==(const AccessKind&) const = default;
};

constexpr auto json_variant(json::Of<AccessKind>) { return json::wrapping("access", "Access", &AccessKind::body); }

struct UsbKind {
    Usb body;
    bool operator==(const UsbKind&) const = default;
};

constexpr auto json_variant(json::Of<UsbKind>) { return json::wrapping("usb", "Usb", &UsbKind::body); }

struct DialogKind : std::variant<AccessKind, UsbKind> {
    using variant::variant;
};

constexpr auto json_adjacent(json::Of<DialogKind>) { return json::adjacent("kind", "body", "DialogKind"); }

struct Dialog {
    std::uint64_t id = 0;
    std::string app_id;
    std::optional<std::string> parent_app_id;
    DialogKind kind;
    bool operator==(const Dialog&) const = default;
};

constexpr auto json_record(json::Of<Dialog>) {
    return json::record("Dialog", json::field("id", &Dialog::id), json::field("app_id", &Dialog::app_id),
                        json::field("parent_app_id", &Dialog::parent_app_id, json::omit_if_none),
                        json::field("", &Dialog::kind, json::flatten));
}

}  // namespace fixture
