#pragma once
// Admitting Wayland clients: the apps' socket, the chrome's socket and the sandboxes'
// listeners each accept their connections here and give every client its ClientState.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/wayland/client_state.hpp"
#include "velmora/wayland/display.hpp"

namespace velmora::compositor {

// The process on the other end of a connected Unix stream, with no sandbox.
Result<wayland::Owner, SysError> client_owner(int connection);

// Admission takes over the accepted connection, as the display does: it becomes the
// client's, or it is closed when the client is refused. It fails only when the process ran
// out of something while admitting, so that accepting can rest like after a failed accept.
using Admitted = Result<Unit, SysError>;
using Admit = std::function<Admitted(int connection)>;

// A client of the apps' socket (no sandbox) or of a sandbox's listener. A peer whose
// credentials do not read is refused without a word to it.
Admitted accept_app_client(wayland::Display& display, int connection, std::optional<wayland::Sandbox> sandbox);

// A client of the chrome's socket. Only processes of our own user are the chrome: anyone
// else is refused.
Admitted accept_chrome_client(wayland::Display& display, int connection);

// Accepts every pending connection of a non-blocking listening socket, each close-on-exec,
// admitting each before the next accept. Connections that died while waiting are skipped.
// Fails with any other accept error, or with the admission's running out of something.
Result<Unit, SysError> accept_pending(int listening, const Admit& admit);

// Whether an accept failure is the process or the system running out of something, which
// passes once some clients go.
bool out_of_resources(const SysError& error);

// A listening socket of the desktop as a source of the loop. Running out of descriptors does
// not end the desktop: the socket is left alone for a moment and then watched again.
class ListeningSource {
public:
    // `listening` stays the caller's and must outlive the source.
    static Result<std::unique_ptr<ListeningSource>, InsertError> insert(EventLoop& loop, int listening,
                                                                        std::string label, Admit admit);

    ListeningSource(const ListeningSource&) = delete;
    ListeningSource& operator=(const ListeningSource&) = delete;
    ~ListeningSource();

    static constexpr std::chrono::milliseconds pause{250};

private:
    ListeningSource(EventLoop& loop, int listening, std::string label, Admit admit);
    Result<Unit, InsertError> watch();
    Handled readable();

    EventLoop& loop_;
    int listening_;
    std::string label_;
    Admit admit_;
    std::optional<Registration> watching_;
    std::optional<Registration> resting_;
};

}  // namespace velmora::compositor
