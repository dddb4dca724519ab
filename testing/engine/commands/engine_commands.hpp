#pragma once
// The stand-in engine's command socket: its answer to every command, from in-memory profile
// data, and a server that answers on a socket path with faults a test scripts for the next
// connections.
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmora/launch/command.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::testing_engine {

namespace launch = velmora::launch;

// The profile the commands read and change.
struct EngineState {
    bool has_shell_window = true;  // false: load_shell is refused as by an engine still starting
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> shell;  // root, module
    std::vector<std::string> opened;  // addresses and app modules, in order
    launch::site_permissions::SiteSettings permissions;
    std::vector<std::string> config_extensions;
    std::vector<launch::extensions::InstalledExtension> extensions;
    launch::media_devices::MediaDevices devices;
    std::map<launch::media_devices::MediaKind, std::string> chosen;
    std::vector<launch::history::HistoryItem> history;
    std::map<std::string, std::vector<double>> visits;
    std::vector<launch::site_data::SiteData> sites;
    bool disable_while_typing = false;
    std::vector<std::string> received;  // every command line, without its line feed
};

// The reply line (ending in a line feed) to one command line; a line that is no command is
// refused with the reader's complaint.
std::string answer(std::string_view line, EngineState& state);

// How the server treats one connection.
struct Fault {
    enum class Kind {
        None,       // read the command, answer it
        Raw,        // read the command, write `text` as it is, close
        Silent,     // read the command, then write nothing until the peer goes
        Close,      // read the command, close without a byte
        Pieces,     // the answer in pieces of `piece` bytes, `pause` apart, without a final line feed
        NoAccept,   // leave the connection in the accept queue until the server stops
    };
    Kind kind = Kind::None;
    std::string text;
    std::size_t piece = 4;
    std::chrono::milliseconds pause{0};
};

// Listens at a path and answers each connection on a thread of its own.
class CommandServer {
public:
    explicit CommandServer(std::filesystem::path path);
    ~CommandServer();
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Faults for the next connections, one each, in order; later ones are answered.
    void script(Fault fault);
    // Runs `body` on the state under the server's lock.
    template <class F>
    decltype(auto) with_state(F&& body) {
        std::lock_guard hold(lock_);
        return body(state_);
    }

private:
    void serve(OwnedFd connection, Fault fault);

    std::filesystem::path path_;
    OwnedFd listener_;
    OwnedFd stop_;  // an eventfd the accept loop polls beside the listener
    std::mutex lock_;
    EngineState state_;
    std::deque<Fault> faults_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace velmora::testing_engine
