#pragma once
// The desktop's control socket as the bring-up holds it: taken beside the runtime folder,
// answered on a thread of its own, removed when the desktop ends.
#include <optional>
#include <string>

#include "velmora/launch/serving.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

// "<runtime folder or the temporary folder>/velmora-ipc.<pid>.sock"
std::string address(const std::optional<std::string>& runtime_folder, long pid);

class Control {
public:
    Control(OwnedFd socket, std::string path) : socket_(std::move(socket)), path_(std::move(path)) {}
    Control(Control&&) = default;
    Control& operator=(Control&&) = delete;
    ~Control();

    int fd() const { return socket_.get(); }
    const std::string& path() const { return path_; }

private:
    OwnedFd socket_;
    std::string path_;
};

// Listens at the path (mode 0600), replacing a socket nobody answers on; the refusal's text.
Result<Control, std::string> take(const std::string& path);

// Starts the accept thread: which_shell and load_shell are answered here.
Result<Unit, std::string> answering(const Control& control, ServedShell served, std::string command_socket);

}  // namespace velmora::launch
