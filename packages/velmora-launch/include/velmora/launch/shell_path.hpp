#pragma once
// A servable shell, and resolving the path a user typed to one.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/result.hpp"

namespace velmora::launch {

// One servable shell: the folder the engine serves and the module's path inside it.
struct Shell {
    std::string root;
    std::string module;

    // The module's whole path: root joined with module.
    std::string file() const;
    // Shell { root: "...", module: "..." }
    std::string debug() const;
    bool operator==(const Shell&) const = default;
};

enum class Kind { NotADirectory, Directory, Nothing };
// What is at a path, following links; Nothing when no metadata can be read.
using KindTest = std::function<Kind(const std::string& path)>;
Kind kind_here(const std::string& path);

struct ShellPathError {
    enum class Variant { Both, Nothing, Directory, NoHome };
    Variant variant;
    std::string text;
    std::string page;  // Both only

    std::string message() const;
    bool operator==(const ShellPathError&) const = default;
};

// The path rebuilt from its components: no repeated or trailing "/", no "." after the first.
std::string cleaned(std::string_view path);

Result<Shell, ShellPathError> shell_module(std::string_view text, const std::optional<std::string>& page,
                                           std::string_view directory, const std::optional<std::string>& home,
                                           const KindTest& kind);

}  // namespace velmora::launch
