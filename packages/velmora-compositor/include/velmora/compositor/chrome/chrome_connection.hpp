#pragma once
// The compositor's end of the shell link: the chrome socket, its accept thread, one reader per
// connection, the writer thread that tells every agreed page, and the start-up watchdog. Pages
// say hello (the shell), app_hello (an app page) or neither (the launcher's client); what each
// may send and what it hears is decided here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/protocol/system_request.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

class System;

// Connections accepted, and hellos that agreed the protocol; neither ever goes down.
struct PageCounts {
    std::atomic<std::uint64_t> connected{0};
    std::atomic<std::uint64_t> agreed{0};
};

struct ChromeSocketError {
    std::string path;
    std::string cause;
    // "cannot bind the chrome protocol socket at <path>: <cause>"
    std::string message() const { return "cannot bind the chrome protocol socket at " + path + ": " + cause; }
};
// Whatever is at the path is replaced by a listening socket that only its owner may reach
// (mode 0600).
Result<OwnedFd, ChromeSocketError> bind_chrome_socket(const std::filesystem::path& path);

// Starts the watchdog, accept and writer threads, in that order, for the life of the process.
void start_the_chrome_link(std::shared_ptr<ChromeHub> hub, OutboundReceiver outbound, OwnedFd listening,
                           std::filesystem::path path, bool no_page_expected);

// The accept thread's body: serves every connection of a process of this user, forever.
void accept_chrome_connections(std::shared_ptr<ChromeHub> hub, std::shared_ptr<PageCounts> counts,
                               OwnedFd listening);
// Starts the connection's reader; false (and the connection closed) when it cannot start.
bool serve_chrome(std::shared_ptr<ChromeHub> hub, OwnedFd socket, SharedWriter writer,
                  std::shared_ptr<PageCounts> counts);
// The writer thread's body: every outbound message as a line to every agreed connection.
void serve_outbound(OutboundReceiver receiver, std::shared_ptr<ChromeHub> hub);
// The watchdog's body: one error line when no page has connected, or none agreed, by then.
void warn_if_no_page_agrees(std::filesystem::path path, bool no_page_expected, std::shared_ptr<PageCounts> counts,
                            std::chrono::nanoseconds after = std::chrono::seconds(30));

// A connection's reader: reads, parses and carries out the page's lines one after another until
// the connection ends or an answer cannot be written. The write side is the connection's
// identity in the hub.
void read_chrome_messages(std::shared_ptr<ChromeHub> hub, OwnedFd socket, SharedWriter writer,
                          std::shared_ptr<PageCounts> counts);

// The direct responses of one message, on this connection alone, without broadcast lines between
// them; a displays message goes out as the displays are at the time of writing. False: the
// connection refused the write and must end.
bool write_responses(ChromeHub& hub, ChromeWriter& writer, const Messages& responses);
// The system bridge's reply hook: one message, lost without a word when it cannot be written.
void send_on_the_connection(ChromeWriter& writer, const protocol::HostMessage& message);
// The system bridge's window-states hook.
Result<Unit, protocol::SystemError> set_window_states_hook(ChromeHub& hub, const std::string& app_id,
                                                           std::vector<protocol::WindowState> states);

// The direct responses of a system request: a refusal while the desk is locked, else nothing
// (the bridge answers on its own).
Messages call_the_system(ChromeHub& hub, System& system, std::uint32_t id, protocol::SystemRequest request);

// What a page asks that is answered, if at all, on its own connection.
struct FileQuery {
    std::string query;
};
using Question = std::variant<protocol::Theme, FileQuery>;
// At most this many paths answer a file search.
inline constexpr std::size_t found_files_limit = 200;
Messages answer_on_the_connection(ChromeHub& hub, Question question);

}  // namespace velmora::compositor
