// load-shell's argument, resolved and built the way the desktop does its own shell.
#include "velmora/launch/desktop.hpp"
#include "velmora/launch/running_launcher.hpp"
#include "velmora/launch/shell_build.hpp"
#include "velmora/launch/shell_source.hpp"

namespace velmora::launch {

// Resolves the text against the typed-in directory with no page. A Module or Ours answer is loaded
// as it is. A Build asks the launcher to build with the wanted arguments, and any answer other
// than Built fails with its debug text.
Result<ShellToLoad, std::string> shell_to_load(const std::string& text) {
    auto here = typed_in();
    if (!here) return fail(std::move(here).error());
    auto want = wanted(text, std::nullopt, *here);
    if (!want) return fail(std::move(want).error());
    if (want->kind != Wanted::Kind::Build) return ShellToLoad{want->shell.root, want->shell.module};
    auto launcher = myself();
    if (!launcher) return fail(std::move(launcher).error());
    auto heard = built(*launcher, want->build, {});
    if (!heard) return fail(std::move(heard).error());
    if (heard->kind != BuildHeard::Kind::Built) return fail("the shell builder answered a build with " + heard->debug());
    return ShellToLoad{heard->shell.root, heard->shell.module};
}

}  // namespace velmora::launch
