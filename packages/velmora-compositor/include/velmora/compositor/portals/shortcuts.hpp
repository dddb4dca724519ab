#pragma once
// The one shared state of global shortcuts: the bindings model behind the shortcuts lock, its
// saved-choices file, the shell's listener and the bus the shortcut signals go out on. The
// portal's methods change it from the bus's workers, the event loop presses and releases.
//
// Lock order: the shortcuts lock before the desktop model's lock (the listener takes it).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "velmora/compositor/loop/once_slot.hpp"
#include "velmora/host/portals/global_shortcuts.hpp"
#include "velmora/protocol/portal_answer.hpp"

namespace velmora::compositor::portals {

class PortalBus;

namespace shortcuts = host::global_shortcuts;

class Shortcuts {
public:
    using Listener = std::function<void(std::vector<protocol::BoundShortcut>)>;

    // Loads the choices when there is a file; unreadable ones are warned about and start empty.
    explicit Shortcuts(std::optional<std::filesystem::path> saved_file);

    // Every change of the model: the choices are stored when they changed, the listener told
    // when the bound chords did.
    template <class Operation>
    auto change(Operation&& operation) {
        std::lock_guard hold(lock_);
        const Before before{model_.saved(), model_.bound()};
        if constexpr (std::is_void_v<decltype(operation(model_))>) {
            operation(model_);
            changed(before);
        } else {
            auto result = operation(model_);
            changed(before);
            return result;
        }
    }
    // A read under the lock.
    template <class Look>
    auto look(Look&& at) const {
        std::lock_guard hold(lock_);
        return at(static_cast<const shortcuts::GlobalShortcuts&>(model_));
    }

    // The shell's answer to a shortcuts dialog: the session's new list, or a response code.
    std::variant<shortcuts::Proposed, std::uint32_t> chose(const std::string& handle,
                                                           const std::vector<shortcuts::Asked>& asked,
                                                           protocol::PortalAnswer answer);

    // The shell's press (or release, `let_go`) of a binding id, from the event loop: the held
    // set follows, then Activated (Deactivated) goes out without the lock held.
    void fired(std::uint32_t binding, bool let_go);
    void signal(std::uint32_t binding, std::optional<shortcuts::Holder> holder, bool let_go) const;

    // Once each: "the global shortcuts have one listener", "the global shortcuts signal on one
    // connection".
    void listen(Listener listener);
    void on_the_bus(std::shared_ptr<PortalBus> bus);

private:
    struct Before {
        shortcuts::Saved saved;
        std::vector<protocol::BoundShortcut> bound;
    };
    void changed(const Before& before);

    std::optional<std::filesystem::path> saved_file_;
    std::chrono::steady_clock::time_point started_;
    mutable std::mutex lock_;
    shortcuts::GlobalShortcuts model_;
    OnceSlot<Listener> listener_;
    OnceSlot<PortalBus> bus_;
};

}  // namespace velmora::compositor::portals
