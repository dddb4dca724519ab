#pragma once
// Running the shell builder once: building a shell or evaluating a module configuration,
// with its progress drawn on standard error.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/launch/build_progress.hpp"
#include "velmora/launch/environment.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

// XDG_CACHE_HOME (else HOME/.cache), then velmora/shells; each only when absolute.
std::optional<std::string> shells_cache(const Lookup& lookup);

// Runs the builder with `arguments` and the cache; a Built or Evaluated answer, or the error.
// `on_step` runs on this thread after each step's bar is drawn.
Result<BuildHeard, std::string> built(const std::string& launcher, const std::vector<std::string>& arguments,
                                      const std::function<void(const Step&)>& on_step);

// Has the builder evaluate a module configuration; the path of the JSON it wrote.
Result<std::string, std::string> evaluated_json(const std::string& launcher, const std::string& module);

}  // namespace velmora::launch
