#pragma once
// The display-vendor table: three-letter PNP vendor ids spelled out, so that a monitor's
// EDID name reads "Example Corp Panel 7" rather than "ABC Panel 7". Read once at start-up.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velmora/result.hpp"

namespace velmora::compositor::pnp_ids {

struct NoneFound {
    std::vector<std::filesystem::path> looked_in;
};
struct Unreadable {
    std::filesystem::path path;
    std::string error;
};
struct Empty {
    std::filesystem::path path;
};

// Why no table was read.
struct NoTable {
    std::variant<NoneFound, Unreadable, Empty> why;
    std::string message() const;
};

class Vendors {
public:
    Vendors() = default;
    explicit Vendors(std::unordered_map<std::string, std::string> names) : names_(std::move(names)) {}

    // The monitor name with its vendor id replaced by the vendor's name; none for an
    // unknown vendor.
    std::optional<std::string> spelled_out(std::string_view monitor) const;

    std::size_t size() const { return names_.size(); }

private:
    std::unordered_map<std::string, std::string> names_;
};

// The vendors of a pnp.ids text; a later line with the same id wins.
Vendors parse(std::string_view text);

// The table from `VELMORA_PNP_IDS`, else where hwdata keeps one.
Result<Vendors, NoTable> read_the_table();

// The same search over the given candidates, in order.
Result<Vendors, NoTable> read_the_table(const std::vector<std::filesystem::path>& candidates);

}  // namespace velmora::compositor::pnp_ids
