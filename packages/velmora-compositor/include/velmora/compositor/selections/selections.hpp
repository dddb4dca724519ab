#pragma once
// The clipboard and the primary selection as the desktop keeps them: what clients copy is
// read off the loop's thread and comes back as CopyTaken, recorded in the history (the
// clipboard only), kept as the desktop's copy and given to the engine; what the desktop holds
// itself (an engine page's copy, a history entry, a portal session's offer) is offered to
// clients and served by the paste servers or the portal thread. Main thread only, except the
// reading and serving threads, which touch nothing of it.
//
// Every change of a selection counts up its generation. A copy carries the generation it was
// asked for under and is dropped when the selection changed since, so that a slow copy of an
// older selection never overwrites a newer one in the history, the engine or the clipboard.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/compositor/engine/clipboard.hpp"
#include "velmora/compositor/selections/clipboard_bridge.hpp"
#include "velmora/compositor/selections/clipboard_reading.hpp"
#include "velmora/compositor/selections/clipboard_serving.hpp"
#include "velmora/host/clipboard.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/wayland/selections.hpp"

namespace velmora::compositor {

struct ClientRequest;
namespace client_request {
struct CopyTaken;
}

// "Copy" or "Primary", as logs name them.
std::string_view clipboard_name(Clipboard clipboard);

namespace holder {
// The desktop serves pastes from its copy of that selection.
struct Desktop {
    Clipboard clipboard = Clipboard::Clipboard;
};
// A remote-desktop portal session holds the clipboard; pastes go to it.
struct Portal {
    std::shared_ptr<const std::string> session;
};
}  // namespace holder
using Holder = std::variant<holder::Desktop, holder::Portal>;

// What the selections reach of the rest of the desktop.
struct ClipboardNeighbours {
    // Into the event loop, from any thread: the reading threads' CopyTaken.
    std::function<void(ClientRequest)> send_request;
    // To every agreed page.
    std::function<void(protocol::HostMessage)> tell;
    // Sets the engine's clipboard of that number to the contents.
    std::function<void(Clipboard, const host::clipboard::Contents&)> engine;
    // The portal thread; left empty, what it would be told is dropped.
    portal_clipboard::TellThePortals portals;
};

class Clipboards : public std::enable_shared_from_this<Clipboards> {
    struct Made {};

public:
    // Hears the clients' selections from `selections` from now on.
    static std::shared_ptr<Clipboards> create(wayland::Selections& selections, ClipboardNeighbours neighbours,
                                              PasteServers servers = PasteServers());
    Clipboards(Made, wayland::Selections& selections, ClipboardNeighbours neighbours, PasteServers servers);
    Clipboards(const Clipboards&) = delete;
    Clipboards& operator=(const Clipboards&) = delete;
    ~Clipboards();

    // A client set or cleared a selection: its text and image types are read after the dispatch.
    void new_selection(wayland::SelectionKind kind, const std::optional<std::vector<std::string>>& mime_types);
    // After every dispatch, before the flush: asks the clients for what they copied and
    // starts a reading thread per copy, the clipboard first.
    void after_dispatch();

    // CopyTaken: unless the selection changed since, the copy is recorded and given to the engine.
    void copy_taken(client_request::CopyTaken taken);
    // The shell puts a history entry back on the clipboard.
    void copy_clipboard_entry(std::uint32_t entry);
    // The desktop takes the clipboard with these contents and gives them to the engine.
    void hold_on_the_clipboard(host::clipboard::Contents contents);
    // A page in the engine copied: the desktop holds that selection; the engine is not told.
    void engine_copied(Clipboard clipboard, host::clipboard::Contents contents);
    // One paste of a selection the desktop holds; `fd` is always disposed of.
    void serve_a_selection(const Holder& holder, const std::string& mime_type, OwnedFd fd);

    // One message of the portal thread.
    void hear_the_clipboard_portal(portal_clipboard::Selection selection);
    // A portal session reads the clipboard into `fd`.
    void select_for_a_portal(const std::string& mime_type, OwnedFd fd);

    // A new engine joined: it gets the clipboard, then the primary selection.
    void restate_to_the_engine();
    // The history as the pages list it, newest first.
    std::vector<protocol::ClipboardEntry> entries() const { return history_.entries(); }
    // The desktop's last copy of a selection.
    const std::optional<host::clipboard::Contents>& copy_of(Clipboard clipboard) const;

private:
    struct Wanted {
        std::vector<std::string> mime_types;
        std::uint64_t generation = 0;
    };

    void took_a_copy(Clipboard clipboard, host::clipboard::Contents contents);
    void tell_the_engine_a_clipboard(Clipboard clipboard);
    // The seat offers `mime_types` for the selection, and pastes reach `holder`.
    void hold(Clipboard clipboard, std::vector<std::string> mime_types, Holder holder);
    void tell_the_portals(Told told);
    std::uint64_t& generation(Clipboard clipboard) { return generations_[static_cast<std::size_t>(clipboard)]; }

    wayland::Selections& selections_;
    ClipboardNeighbours neighbours_;
    PasteServers servers_;
    std::array<CopyReaders, 2> readers_;
    std::array<std::optional<host::clipboard::Contents>, 2> copies_;
    std::array<std::optional<Wanted>, 2> copies_wanted_;
    std::array<std::uint64_t, 2> generations_{};
    // Who serves what the desktop holds, while the seat says the desktop holds it.
    std::array<std::optional<Holder>, 2> held_;
    host::clipboard::History history_;
};

}  // namespace velmora::compositor
