#pragma once
// What the protocol objects of surfaces and windows share on one display: the compositor's
// handler and the live xdg role objects. Found from the wl_display, and kept alive by every
// object that refers to it, so the order in which the display and its objects go does not
// matter.
#include <wayland-server-core.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "velmora/wayland/activation.hpp"
#include "velmora/wayland/shell_handler.hpp"

namespace velmora::wayland::detail {

struct ToplevelImpl;
struct PopupImpl;

struct ShellState {
    wl_display* display = nullptr;
    ShellHandler* handler = nullptr;
    // Stands in for a missing handler.
    ShellHandler bookkeeping_only;
    std::vector<ToplevelImpl*> toplevels;
    std::vector<PopupImpl*> popups;
    ActivationTokens activation_tokens;

    ShellHandler& hooks() { return handler != nullptr ? *handler : bookkeeping_only; }
    uint32_t next_serial() { return wl_display_next_serial(display); }
};

using Shell = std::shared_ptr<ShellState>;

// The display's shared state, made on first use and dropped with the display.
Shell shell_of(wl_display* display);

template <class T>
void erase_one(std::vector<T*>& list, const T* item) {
    auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) list.erase(found);
}

}  // namespace velmora::wayland::detail
