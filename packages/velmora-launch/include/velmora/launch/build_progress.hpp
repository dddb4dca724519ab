#pragma once
// What the shell builder says on its standard output, one JSON record a line tagged by
// "step", and the progress bar the launcher draws from it.
#include <string>
#include <string_view>
#include <vector>

#include "velmora/launch/shell_path.hpp"

namespace velmora::launch {

struct Step {
    enum class Kind { Resolving, Installing, Bundling };
    Kind kind;
    std::vector<std::string> packages;  // Installing
    bool operator==(const Step&) const = default;
};

// The reading of one builder line.
struct BuildHeard {
    enum class Kind { Step, Built, Evaluated, Failed, Log };
    Kind kind;
    Step step{};
    Shell shell{};     // Built
    std::string text;  // Evaluated: the config path; Failed: why; Log: the line

    // Built(Shell { root: "...", module: "..." }), Evaluated("..."), ...
    std::string debug() const;
    bool operator==(const BuildHeard&) const = default;
};

BuildHeard heard(std::string_view line);
// "[#--] building the shell: reading what it imports", ...
std::string bar(const Step& step);

}  // namespace velmora::launch
