#pragma once
// The desktop's side of a control request: one request line in, one response line out.
// Which shell runs and the settings files are answered from what the desktop knows; the
// rest is relayed to the engine's command socket or to the compositor's chrome socket.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "velmora/launch/command_socket.hpp"
#include "velmora/launch/control_request.hpp"
#include "velmora/launch/control_response.hpp"
#include "velmora/launch/shell_path.hpp"
#include "velmora/result.hpp"

namespace velmora::launch::control {

// A shell the engine serves: the folder holding the built module, and the module's name.
using Shell = launch::Shell;

// The served shell as the desktop's threads share it.
class ShellServing {
public:
    virtual ~ShellServing() = default;
    // A copy of the shell the engine was last told to load.
    virtual Shell served() = 0;
    // Tells the engine to load `shell`, once, holding the served shell for the whole exchange;
    // on the engine's acknowledgement the shell becomes the served one.
    virtual Result<Unit, command_socket::CommandError> load_once(const Shell& shell) = 0;
};

// The served shell behind one lock, loaded through the engine's command socket.
class ServedShell : public ShellServing {
public:
    ServedShell(Shell shell, std::filesystem::path command_socket)
        : shell_(std::move(shell)), command_socket_(std::move(command_socket)) {}

    Shell served() override;
    Result<Unit, command_socket::CommandError> load_once(const Shell& shell) override;

private:
    std::mutex lock_;
    Shell shell_;
    const std::filesystem::path command_socket_;
};

// Loads `shell` for the desktop's start-up: an engine that is not answering yet or has no shell
// window yet is asked again every 100 ms until `stop` says to give up; any other failure ends
// the attempts at once. A stop test that always says stop makes exactly one attempt.
Result<Unit, command_socket::CommandError> load_the_shell(ShellServing& serving, const Shell& shell,
                                                          const std::function<bool()>& stop);

// What every connection shares, read-only, for as long as the desktop answers.
struct AnsweringContext {
    std::shared_ptr<ShellServing> shell;
    std::shared_ptr<const SettingsFiles> settings;  // as recorded at start-up
    std::filesystem::path command_socket;           // the engine's command.sock
    std::filesystem::path chrome_socket;            // the compositor's chrome.sock
};

// What one request is carried out with, built afresh for it.
struct Handlers {
    std::filesystem::path served_module;
    const SettingsFiles& settings;
    ShellServing& shell;
    const std::filesystem::path& command_socket;
    const std::filesystem::path& chrome_socket;
};

// Reads, carries out and answers one request line; never fails. The result ends in a line
// feed.
std::string answer(std::string_view line, const Handlers& handlers);

// The handler the control socket installs: the served shell copied once, then `answer`.
std::string answer_a_command(const AnsweringContext& context, std::string_view line);

}  // namespace velmora::launch::control
