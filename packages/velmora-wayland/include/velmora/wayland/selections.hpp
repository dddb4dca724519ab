#pragma once
// The seat's clipboard and primary selection, shared by the four selection protocols
// (wl_data_device_manager, zwp_primary_selection_device_manager_v1 and the two data-control
// managers), and wl_data_device's drag and drop. A selection is a client's data source, a
// list of MIME types the desktop holds itself, or nothing. Every operation runs on the
// display's event-loop thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/global.hpp"

struct wl_client;
struct wl_resource;

namespace velmora::wayland {

enum class SelectionKind { clipboard, primary };

enum class SelectionOwner { nobody, client, desktop };

// Why a selection's source was not asked for data.
enum class SourceRefusal { no_selection, held_by_desktop, not_offered };

// "there is no selection", "the desktop holds the selection", "the selection does not
// offer that MIME type"
std::string_view refusal_text(SourceRefusal refusal);

// A pipe that could not be made, or a source that was not asked.
using ReadRefusal = std::variant<SysError, SourceRefusal>;

// A paste from a selection the desktop holds: the MIME type asked for, which is one of the
// held list, and the client's descriptor, which the callee disposes of.
using DesktopReceive = std::function<void(const std::string& mime_type, OwnedFd fd)>;

// What the compositor contributes; each may be left empty.
struct SelectionHooks {
    // The client with the keyboard focus; without it nobody has the focus. wl_data_device
    // and zwp_primary_selection_device_v1 take a selection only from that client.
    std::function<wl_client*()> focused_client;
    // A client set a selection through any of the protocols: the MIME types its source
    // offers, in offering order, or nothing when it cleared the selection. Runs before the
    // selection becomes current and is offered; not run for the desktop's own holding.
    std::function<void(SelectionKind kind, const std::optional<std::vector<std::string>>& mime_types)>
        selection_set;
    // Whether the client of `origin` holds the pointer's implicit grab there, begun by the
    // press of this serial; without it no drag starts.
    std::function<bool(wl_resource* origin, uint32_t serial)> pointer_grab_holds;
    // A drag began (true) or ended (false). While one lasts the pointer's motion and the
    // end of its grab belong to drag_motion and drag_drop, not to wl_pointer.
    std::function<void(bool dragging)> drag_changed;
};

class Selections {
public:
    // Both selections empty, no hooks, and the globals in this order:
    // wl_data_device_manager 3, zwp_primary_selection_device_manager_v1 1, and for
    // privileged clients only ext_data_control_manager_v1 1 and zwlr_data_control_manager_v1 2.
    static Selections create(Display& display);

    Selections(Selections&&) noexcept;
    Selections& operator=(Selections&&) noexcept;
    Selections(const Selections&) = delete;
    Selections& operator=(const Selections&) = delete;
    // The protocol objects outlive it without effect on the compositor: the hooks go.
    ~Selections();

    const std::vector<Global>& globals() const { return globals_; }
    void set_hooks(SelectionHooks hooks);
    // Replaces only the selection_set hook, for the code that reads what clients copy.
    void hear_selections_set(decltype(SelectionHooks::selection_set) selection_set);
    // Replaces only the focused_client hook, for the seat that keeps the keyboard focus.
    void follow_the_keyboard(decltype(SelectionHooks::focused_client) focused_client);

    // The desktop takes the selection: the client source that held it is cancelled, the
    // focused client and every data-control device get an offer of `mime_types`, and a
    // receive of one of them reaches `receive`. A receive of any other type is refused
    // here: its descriptor is closed.
    void hold(SelectionKind kind, std::vector<std::string> mime_types, DesktopReceive receive);

    SelectionOwner owner(SelectionKind kind) const;
    // The MIME types the selection offers, empty without one.
    std::vector<std::string> mime_types(SelectionKind kind) const;

    // Asks the client source of the selection to write `mime_type` into `fd`: the client
    // gets the send event with its own copy of the descriptor. Refused, `fd` is closed.
    Result<Unit, SourceRefusal> send_from_client(SelectionKind kind, const std::string& mime_type,
                                                 OwnedFd fd);
    // Makes a close-on-exec pipe, has the client source write `mime_type` into it and gives
    // the read end, which is blocking; the caller reads it off the loop's thread.
    Result<OwnedFd, ReadRefusal> read_from_client(SelectionKind kind, const std::string& mime_type);

    // The keyboard focus came to a surface of `client`: it gets the clipboard on its data
    // devices, then the primary selection on its primary-selection devices.
    void keyboard_focus_entered(wl_client* client);

    // Drag and drop, driven by the seat's pointer while dragging() holds.

    bool dragging() const;
    // The icon surface of the drag under way, if it has one.
    wl_resource* drag_icon() const;
    // The pointer is over `surface` (nullptr: over nothing) at (x, y) in its coordinates.
    void drag_motion(wl_resource* surface, double x, double y, uint32_t time);
    // The implicit grab ended: the drop goes to the surface under the pointer when it
    // accepted a type and an action, else the drag is cancelled.
    void drag_drop();
    void drag_cancel();

    struct Core;

private:
    Selections(std::shared_ptr<Core> core, std::vector<Global> globals);

    std::shared_ptr<Core> core_;
    std::vector<Global> globals_;
};

}  // namespace velmora::wayland
