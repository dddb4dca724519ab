// velmora-app-host: serves the desktop's own web apps, framed on standard input and output.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "velmora/launch/app_host/host.hpp"
#include "velmora/thread.hpp"

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

int main() {
    // A gone engine shows as a failed write, not as a signal.
    ::signal(SIGPIPE, SIG_IGN);
    return velmora::main_guarded("velmora-app-host", [] {
        namespace app_host = velmora::launch::app_host;
        const auto home = variable("HOME");
        auto ran = app_host::run(variable("VELMORA_SOCK"), STDIN_FILENO, STDOUT_FILENO,
                                 [&](const std::string& socket) { return app_host::system_services(socket, home); });
        if (!ran) {
            std::cerr << "velmora-app-host: " << ran.error() << '\n';
            return 1;
        }
        return 0;
    });
}
