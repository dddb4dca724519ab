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

    // Every change of the model: the listener told when the bound chords changed, then the
    // choices stored when they did, once the lock the event loop takes is let go.
    template <class Operation>
    auto change(Operation&& operation) {
        std::unique_lock hold(lock_);
        const Before before{model_.saved(), model_.bound()};
        if constexpr (std::is_void_v<decltype(operation(model_))>) {
            operation(model_);
            auto pending = changed(before);
            hold.unlock();
            store(std::move(pending));
        } else {
            auto result = operation(model_);
            auto pending = changed(before);
            hold.unlock();
            store(std::move(pending));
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
    // Choices to store, numbered in the order they were made.
    struct Pending {
        shortcuts::Saved saved;
        std::uint64_t made = 0;
    };
    std::optional<Pending> changed(const Before& before);
    void store(std::optional<Pending> pending);

    std::optional<std::filesystem::path> saved_file_;
    std::chrono::steady_clock::time_point started_;
    mutable std::mutex lock_;
    shortcuts::GlobalShortcuts model_;
    std::uint64_t made_ = 0;  // under lock_
    // Held while the file is written: a later choice is never overwritten by an earlier one.
    std::mutex store_lock_;
    std::uint64_t stored_ = 0;  // under store_lock_
    OnceSlot<Listener> listener_;
    OnceSlot<PortalBus> bus_;
};

}  // namespace velmora::compositor::portals
