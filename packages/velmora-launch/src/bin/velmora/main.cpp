// velmora: starts a desktop, or carries out one verb.
#include <iostream>
#include <string>
#include <vector>

#include "run.hpp"
#include "velmora/launch/supervise.hpp"

int main(int argc, char** argv) {
    velmora::launch::wait_for_our_own_children();
    // argv[0] is skipped when it exists; with argc 0 the range is empty and no argument is lost.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto status = velmora::launch::run(arguments);
    std::cout.flush();
    // Standard output has already been flushed, so any output a verb printed appears before this
    // error message.
    if (!status) {
        std::cerr << "velmora: " << status.error() << '\n';
        return 1;
    }
    return *status;
}
