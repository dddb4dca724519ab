/*
 * Works out where the launcher's companion programs and bundled shells and apps live. An
 * environment variable is preferred when set, otherwise a `libexec/velmora` folder beside the
 * launcher's install prefix is used. Lookups and file checks come in as callables, so the
 * environment and the file system stay outside these functions. A failure is a `Missing` holding
 * the path that was tried, what was sought and which variable would override it.
 */
#include "velmora/launch/components.hpp"

#include "velmora/launch/path_names.hpp"

namespace velmora::launch {
namespace {

Result<std::string, Missing> resolved(std::string_view launcher, std::string_view file, std::string_view what,
                                      std::string_view variable, const Lookup& lookup, const Exists& exists) {
    const std::string fallback = joined(libexec(launcher), file);
    if (auto value = lookup(variable)) return *value;
    if (exists(fallback)) return fallback;
    return fail(Missing{fallback, what, variable});
}

}  // namespace

std::string Missing::message() const {
    // The wording depends on whether the missing path came from the variable or from the default
    // under libexec.
    if (variable_set) {
        return "no " + std::string(what) + " at " + shown(path) + ", which is where " + std::string(variable) +
               " points. Each shell there is a folder holding its shell.js.";
    }
    return "no " + std::string(what) + " at " + shown(path) + ", and " + std::string(variable) +
           " is not set. The components ship beside `velmora`; set " + std::string(variable) +
           " to point at one built somewhere else.";
}

// Takes two parent steps up from the launcher. For example, "/usr/bin/velmora" gives folder
// "/usr/bin", then prefix "/usr", and so "/usr/libexec/velmora". An empty parent at either step is
// replaced with ".".
std::string libexec(std::string_view launcher) {
    std::string_view folder = parent(launcher).value_or("");
    if (folder.empty()) folder = ".";
    std::string_view prefix = parent(folder).value_or("");
    if (prefix.empty()) prefix = ".";
    return joined(joined(prefix, "libexec"), "velmora");
}

Result<Components, Missing> components(std::string_view launcher, const Lookup& lookup, const Exists& exists) {
    auto compositor = resolved(launcher, "velmora-compositor", "compositor", "VELMORA_COMPOSITOR", lookup, exists);
    if (!compositor) return fail(std::move(compositor).error());
    auto engine = resolved(launcher, "engine", "engine", "VELMORA_ENGINE", lookup, exists);
    if (!engine) return fail(std::move(engine).error());
    return Components{std::move(engine).value(), std::move(compositor).value()};
}

Result<std::string, Missing> builder(std::string_view launcher, const Lookup& lookup, const Exists& exists) {
    return resolved(launcher, "builder", "shell builder", "VELMORA_BUILDER", lookup, exists);
}

Result<std::string, Missing> our_shell(std::string_view launcher, std::string_view name, const Lookup& lookup,
                                       const Exists& exists) {
    // Unlike `resolved`, a set VELMORA_SHELLS is still checked: the named folder must hold a
    // shell.js.
    auto given = lookup("VELMORA_SHELLS");
    const std::string shells = given ? *given : joined(libexec(launcher), "shells");
    std::string folder = joined(shells, name);
    if (exists(joined(folder, "shell.js"))) return folder;
    // The last field records whether the variable was set, which selects the wording of
    // `Missing::message`.
    return fail(Missing{std::move(folder), "shell of Velmora's by that name", "VELMORA_SHELLS", given.has_value()});
}

Result<std::string, Missing> app_module(std::string_view program, std::string_view name, const Lookup& lookup,
                                        const Exists& exists) {
    const std::string script = std::string(name) + ".js";
    auto given = lookup("VELMORA_APP_MODULES");
    // A non-empty VELMORA_APP_MODULES is trusted without any existence check. An empty value falls
    // through to the default folder.
    if (given && !given->empty()) return joined(joined(*given, name), script);
    std::string folder = joined(joined(libexec(program), "app-modules"), name);
    // Only the default folder is checked, and its `<name>.js` script is not itself checked.
    if (!exists(folder)) return fail(Missing{std::move(folder), "app of Velmora's by that name", "VELMORA_APP_MODULES"});
    return joined(folder, script);
}

}  // namespace velmora::launch
