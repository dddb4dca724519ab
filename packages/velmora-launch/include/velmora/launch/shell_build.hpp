#pragma once
// Running the shell builder once: building a shell or evaluating a module configuration,
// with its progress drawn on standard error.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/launch/build_progress.hpp"
#include "velmora/launch/environment.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

// What the launcher takes from a builder's standard output: a real build says some kilobytes
// of progress and log, in lines far below the line limit. Past either the builder is stopped
// and the build fails with the text below.
inline constexpr std::size_t largest_builder_line = std::size_t{1} << 20;
inline constexpr std::size_t largest_builder_output = std::size_t{16} << 20;
inline constexpr std::string_view builder_line_too_long = "it said a line longer than 1 MiB";
inline constexpr std::string_view builder_said_too_much = "it said more than 16 MiB";

// XDG_CACHE_HOME (else HOME/.cache), then velmora/shells; each only when absolute.
std::optional<std::string> shells_cache(const Lookup& lookup);

// Runs the builder with `arguments` and the cache; a Built or Evaluated answer, or the error.
// `on_step` runs on this thread after each step's bar is drawn.
Result<BuildHeard, std::string> built(const std::string& launcher, const std::vector<std::string>& arguments,
                                      const std::function<void(const Step&)>& on_step);

// Has the builder evaluate a module configuration; the path of the JSON it wrote.
Result<std::string, std::string> evaluated_json(const std::string& launcher, const std::string& module);

}  // namespace velmora::launch
