// velmora-settings and velmora-history: open their app in the running desktop by becoming
// `velmora run-app <script>`, the velmora beside the program's real file. Built once per app,
// with VELMORA_APP_MODULE (the app's name) and VELMORA_APP_PROGRAM (the program's name).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "velmora/launch/components.hpp"
#include "velmora/launch/environment.hpp"
#include "velmora/launch/path_names.hpp"
#include "velmora/launch/running_launcher.hpp"
#include "velmora/sys_error.hpp"

namespace {

int failed(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", VELMORA_APP_PROGRAM, message.c_str());
    return 1;
}

}  // namespace

int main() {
    using namespace velmora::launch;
    auto program = myself();
    if (!program) return failed(program.error());
    auto script = app_module(*program, VELMORA_APP_MODULE, process_lookup(), exists_here);
    if (!script) return failed(script.error().message());
    const std::string launcher = joined(parent(*program).value_or(""), "velmora");
    const char* argv[] = {launcher.c_str(), "run-app", script->c_str(), nullptr};
    ::execv(launcher.c_str(), const_cast<char* const*>(argv));
    return failed("could not run " + shown(launcher) + ": " + velmora::SysError::last().text());
}
