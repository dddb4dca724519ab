// velmora-compositor: the desktop's compositor. Everything happens in run; a start-up that
// cannot go on ends here with one line on standard error and status 1.
#include <malloc.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "velmora/compositor/startup/startup.hpp"
#include "velmora/thread.hpp"

int main(int argc, char** argv) {
    // What a page's or a client's long message took goes back to the system once it is freed:
    // fixed thresholds keep the allocator from raising them to the largest block it has seen and
    // then holding that much for good.
    ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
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
