#pragma once
// Where the desktop's parts lie: by default in the libexec folder of the launcher's own
// installation, each overridable by a variable that points at one built elsewhere.
#include <string>
#include <string_view>

#include "velmora/launch/environment.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

struct Components {
    std::string engine;      // the engine's folder, which holds its `chrome`
    std::string compositor;  // the compositor program
    bool operator==(const Components&) const = default;
};

// A component that is not where it should be.
struct Missing {
    std::string path;
    std::string_view what;
    std::string_view variable;
    // Whether the variable was set (only for the desktop's own shells, whose folder it names).
    bool variable_set = false;

    std::string message() const;
    bool operator==(const Missing&) const = default;
};

// "<prefix>/libexec/velmora", the prefix being the parent of the launcher's folder.
std::string libexec(std::string_view launcher);

Result<Components, Missing> components(std::string_view launcher, const Lookup& lookup, const Exists& exists);
Result<std::string, Missing> builder(std::string_view launcher, const Lookup& lookup, const Exists& exists);
// The folder of one of the desktop's own shells; its module is always "shell.js".
Result<std::string, Missing> our_shell(std::string_view launcher, std::string_view name, const Lookup& lookup,
                                       const Exists& exists);
// The script of one of the desktop's own apps, "<folder>/<name>/<name>.js": the folder is
// VELMORA_APP_MODULES when it is set (an empty value would name the working folder, so it
// counts as unset), else "app-modules" in the libexec folder of the program at `program`,
// where the app's folder must then exist.
Result<std::string, Missing> app_module(std::string_view program, std::string_view name, const Lookup& lookup,
                                        const Exists& exists);

}  // namespace velmora::launch
