// velmora [--config <path>] [<shell>]: brings up a desktop.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/launch/desktop.hpp"
#include "velmora/thread.hpp"

namespace {

velmora::Result<int, std::string> run(int argc, char** argv) {
    std::optional<std::string> shell, config;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--config") {
            if (i + 1 >= argc) {
                return velmora::fail(std::string(
                    "--config takes the path to the compositor's config file and was given nothing. Leaving the flag "
                    "off reads ~/.config/velmora/velmora.{ts,tsx,js,mjs,json} and runs the defaults when there is none, "
                    "which is what an empty one looks like it means."));
            }
            if (config) {
                return velmora::fail("--config twice, the second naming " + std::string(argv[i + 1]) +
                                     ". A desktop is one config, and quietly keeping one of the two is how a desk comes "
                                     "up wearing settings nobody chose.");
            }
            config = argv[++i];
        } else if (shell) {
            return velmora::fail("too many arguments: " + std::string(argument) +
                                 ". A desktop is one shell, and which one is the whole command line.");
        } else {
            shell = std::string(argument);
        }
    }
    return velmora::launch::desktop(shell, config);
}

}  // namespace

int main(int argc, char** argv) {
    return velmora::main_guarded("velmora", [&] {
        auto ran = run(argc, argv);
        if (ran) return *ran;
        std::fprintf(stderr, "velmora: %s\n", ran.error().c_str());
        return 1;
    });
}
