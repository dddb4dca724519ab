#pragma once
// What a shell text names: a built module, a source to bundle, a package, or one of the
// desktop's own shells; and what the launcher must do to get it (`Wanted`).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/launch/shell_path.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

struct ShellSource {
    enum class Kind { Built, Entry, Ours, Package };
    Kind kind;
    Shell shell;       // Built
    std::string text;  // Entry: the cleaned path; Ours: the name; Package: the text as given
    bool operator==(const ShellSource&) const = default;
};

// A file's whole content when it can be read and is UTF-8.
using Reader = std::function<std::optional<std::string>(const std::string& path)>;

// The most of a shell module that is read to look for its imports: a bundle of the whole shell
// is a few megabytes.
inline constexpr std::size_t largest_shell_module = std::size_t{32} << 20;

// The file's content when it is a regular file of at most `limit` bytes and UTF-8: a FIFO or a
// device is refused at once, never waited on.
std::optional<std::string> read_here(const std::string& path, std::size_t limit);

Result<ShellSource, ShellPathError> shell_source(std::string_view text, const std::optional<std::string>& page,
                                                 std::string_view directory, const std::optional<std::string>& home,
                                                 const KindTest& kind, const Reader& reader);

// Whether the module imports a bare package specifier, which only the shell builder resolves.
bool imports_a_package(std::string_view module);

struct Wanted {
    enum class Kind { Module, Ours, Build };
    Kind kind;
    Shell shell;                     // Module and Ours
    std::vector<std::string> build;  // Build: "--entry" or "--package", then its value

    // The file the shell is made from, when a user can edit one.
    std::optional<std::string> source() const;
    bool operator==(const Wanted&) const = default;
};

// The shell a text names, from `directory` (else the working directory).
Result<Wanted, std::string> wanted(std::string_view text, const std::optional<std::string>& page,
                                   const std::optional<std::string>& directory);

}  // namespace velmora::launch
