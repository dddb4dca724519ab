#pragma once
// Following a module configuration: every burst of changes under its folder evaluates it
// again and replaces config.json in one step; when the shell came from it, the shell is
// rebuilt and loaded too. A failure shows as a desktop notification.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/launch/serving.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

// Whether a change at `changed` under `folder` is one to act on: nothing inside node_modules
// or under a hidden name.
bool matters(std::string_view folder, std::string_view changed);

struct ShellLink {
    ServedShell served;
    std::string command_socket;
};

// The watch; dropping it stops the watching thread.
class ConfigWatcher {
public:
    struct State;
    explicit ConfigWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ConfigWatcher(ConfigWatcher&&) = default;
    ~ConfigWatcher();

private:
    std::shared_ptr<State> state_;
};

Result<ConfigWatcher, std::string> watching_the_config(std::string launcher, std::string module, std::string evaluated,
                                                       std::optional<ShellLink> link);

}  // namespace velmora::launch
