// velmora-compositor: the desktop's compositor. Everything happens in run; a start-up that
// cannot go on ends here with one line on standard error and status 1.
#include <unistd.h>

#include <string>
#include <vector>

#include "velmora/compositor/startup/startup.hpp"
#include "velmora/thread.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return velmora::main_guarded("main", [&arguments] {
        auto ran = velmora::compositor::run(arguments);
        if (ran) return 0;
        const std::string line = "velmora-compositor: " + ran.error().message + "\n";
        for (std::size_t written = 0; written < line.size();) {
            const ssize_t now = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
            if (now <= 0) break;
            written += static_cast<std::size_t>(now);
        }
        return 1;
    });
}
