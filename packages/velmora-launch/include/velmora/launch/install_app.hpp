#pragma once
// Installing a web site as a desktop application: where its files go, and writing them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/launch/curl.hpp"
#include "velmora/launch/web_app.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

// A variable's value, or nothing when it is unset or not UTF-8.
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// XDG_DATA_HOME when absolute, else HOME/.local/share when HOME is absolute, else nothing.
std::optional<std::string> data_home(const VariableLookup& lookup);
// <data home>/applications/<stem>.desktop
std::string entry_path(std::string_view data_home, std::string_view stem);
// <data home>/velmora/app-icons/<stem>.svg or .png
std::string icon_path(std::string_view data_home, std::string_view stem, bool svg);

struct InstallAppError {
    struct Fetch {
        std::string address;
        std::string reason;
        bool operator==(const Fetch&) const = default;
    };
    struct Write {
        std::string path;  // as text, invalid UTF-8 replaced
        std::string reason;
        bool operator==(const Write&) const = default;
    };
    std::variant<WebAppError, Fetch, Write> kind;

    std::string message() const;
    bool operator==(const InstallAppError&) const = default;
};

// Writes the bytes over the file at `path`, making its folders first.
Result<Unit, InstallAppError> written(const std::string& path, std::string_view bytes);

// Fetches the page, its manifest and its icon, writes the icon and the entry; the path of
// the entry written.
Result<std::string, InstallAppError> install_app(const std::string& typed, const std::string& data_home,
                                                 const launch::Fetch& fetch);

}  // namespace velmora::launch
