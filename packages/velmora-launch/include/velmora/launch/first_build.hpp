#pragma once
// The first build of a desktop's shell: given half a second, after which the desk starts on
// the splash page and the real shell replaces it once the build thread delivers it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/launch/control.hpp"
#include "velmora/launch/shell_path.hpp"

namespace velmora::launch {

// The build thread's one message: the built shell or why there is none.
using BuildMessage = std::variant<Shell, std::string>;

// A channel for exactly one message; the receiver learns when the sender went without one.
// A desktop whose start failed withdraws from it, and from then on nobody writes the splash.
class BuildAnswer {
public:
    void send(BuildMessage message);
    void sender_gone();
    // The message, or none once the sender is gone without one, the desktop withdrew or the
    // deadline passed.
    std::optional<BuildMessage> receive_until(std::chrono::steady_clock::time_point deadline);
    std::optional<BuildMessage> receive();
    // Waits for a write `while_wanted` runs, and stops every later one.
    void withdraw();
    // Runs `write` unless the desktop withdrew; false when it did.
    bool while_wanted(const std::function<void()>& write);

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::optional<BuildMessage> message_;
    bool gone_ = false;
    bool withdrawn_ = false;
};

struct FirstBuild {
    enum class Kind { Built, StillBuilding, Failed };
    Kind kind;
    Shell shell;  // Built: the shell; StillBuilding: the splash
    std::shared_ptr<BuildAnswer> rest;
    std::string why;  // Failed
};

FirstBuild first_build(const std::string& launcher, std::vector<std::string> arguments, const std::string& splash);

// Starts the thread that waits for the build and then lets the splash page give way to the
// shell, or leaves the desk on the splash and tells the page why.
void replacing_the_splash(std::shared_ptr<BuildAnswer> answer, std::string splash,
                          std::shared_ptr<control::ShellServing> served);

}  // namespace velmora::launch
