// The shared global-shortcut state and the shortcut signals.
#include "velmora/compositor/portals/shortcuts.hpp"

#include <algorithm>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

// Log target shared by every warning and debug line below.
constexpr const char* shortcuts_target = "velmora_compositor::portals::global_shortcuts";

// Never fails: no file gives an empty Saved, and an unreadable one is logged and also replaced by
// an empty Saved, so every application is asked again.
shortcuts::Saved load(const std::optional<std::filesystem::path>& file) {
    if (!file) return {};
    auto loaded = shortcuts::Saved::load(*file);
    if (loaded) return std::move(loaded).value();
    log::warn(shortcuts_target, "saved global shortcuts are unreadable; applications will ask again",
              {log::Field::plain("why", loaded.error()), log::Field::text("file", file->string())});
    return {};
}

}  // namespace

// model_ is loaded from saved_file_, not from the parameter, which has already been moved from;
// this relies on saved_file_ being initialised before model_. started_ is the zero point for the
// signal timestamps.
Shortcuts::Shortcuts(std::optional<std::filesystem::path> saved_file)
    : saved_file_(std::move(saved_file)), started_(std::chrono::steady_clock::now()), model_(load(saved_file_)) {}

// Compares the model with a snapshot taken before a change. A changed saved set, when there is a
// file, yields a Pending stamped with the next made_ number. The listener hears the new bound set
// only when it differs.
std::optional<Shortcuts::Pending> Shortcuts::changed(const Before& before) {
    std::optional<Pending> pending;
    if (saved_file_ && model_.saved() != before.saved) pending = Pending{model_.saved(), ++made_};
    if (const auto listener = listener_.get()) {
        auto bound = model_.bound();
        if (bound != before.bound) (*listener)(std::move(bound));
    }
    return pending;
}

void Shortcuts::store(std::optional<Pending> pending) {
    if (!pending) return;
    std::lock_guard hold(store_lock_);
    // Writes can arrive out of order, so the stamp keeps older states from overwriting newer ones:
    // if pendings 3 and 4 reach store as 4 then 3, stored_ becomes 4 and 3 is dropped. store_lock_
    // keeps the check and the write together.
    if (pending->made <= stored_) return;
    stored_ = pending->made;
    // A failed write is only logged; the choices stay in memory for this session.
    if (auto stored = pending->saved.store(*saved_file_); !stored)
        log::warn(shortcuts_target, "global shortcut choices were not saved; applications will ask again next session",
                  {log::Field::plain("why", stored.error()), log::Field::text("file", saved_file_->string())});
}

// An answer that is not the GlobalShortcuts alternative goes back through unanswered. Otherwise
// the bind runs through change, and an empty list from it becomes the refused code.
std::variant<shortcuts::Proposed, std::uint32_t> Shortcuts::chose(const std::string& handle,
                                                                  const std::vector<shortcuts::Asked>& asked,
                                                                  protocol::PortalAnswer answer) {
    const auto* chosen = answered_as<protocol::PortalAnswer::GlobalShortcuts>(answer);
    if (!chosen) return unanswered(answer);
    auto listed = change([&](shortcuts::GlobalShortcuts& model) { return model.bind(handle, asked, chosen->triggers); });
    if (!listed) return refused;
    return std::move(*listed);
}

// The holder is looked up under lock_, but the signal is sent after the lock is released, so the
// bus call never runs while the model is locked.
void Shortcuts::fired(std::uint32_t binding, bool let_go) {
    std::optional<shortcuts::Holder> holder;
    {
        std::lock_guard hold(lock_);
        holder = let_go ? model_.released(binding) : model_.pressed(binding);
    }
    signal(binding, std::move(holder), let_go);
}

void Shortcuts::signal(std::uint32_t binding, std::optional<shortcuts::Holder> holder, bool let_go) const {
    // No holder means the model has no one holding this binding, so nothing is emitted.
    if (!holder) {
        log::debug(shortcuts_target, "a global shortcut fired after it was let go", {log::Field::plain("id", binding)});
        return;
    }
    // bus_ stays empty until on_the_bus fills it.
    const auto bus = bus_.get();
    if (!bus) {
        log::debug(shortcuts_target, "a global shortcut fired before the portal was on the bus", {log::Field::plain("id", binding)});
        return;
    }
    // Milliseconds since this object was built, clamped at zero: 2.5 s after construction gives
    // 2500.
    const auto since = std::chrono::steady_clock::now() - started_;
    const auto timestamp = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
    const std::string& handle = holder->first;
    const std::string& shortcut = holder->second;
    // Emits Activated on a press and Deactivated on a release, carrying the session handle as an
    // object path, the shortcut id, the timestamp and an empty options map.
    auto emitted = bus->with([&](dbus::Connection& connection) {
        return connection.emit({portal_path, "org.freedesktop.impl.portal.GlobalShortcuts",
                                let_go ? "Deactivated" : "Activated",
                                {dbus::Variant(dbus::ObjectPath{handle}), dbus::Variant(shortcut),
                                 dbus::Variant(timestamp), dbus::Variant::of(dbus::VariantMap{})}});
    });
    // An empty result means with never ran the emit, so the disconnected error's text is logged
    // instead.
    if (!emitted || !*emitted)
        log::warn(shortcuts_target, "an application did not hear its global shortcut",
                  {log::Field::plain("why", emitted ? emitted->error().text() : dbus::Error::disconnected().text()),
                   log::Field::text("shortcut", shortcut)});
}

void Shortcuts::listen(Listener listener) {
    // fill fails when the slot is already filled, so check allows a single listener.
    check(listener_.fill(std::make_shared<Listener>(std::move(listener))), "the global shortcuts have one listener");
}

void Shortcuts::on_the_bus(std::shared_ptr<PortalBus> bus) {
    // As with the listener, a second bus fails the check.
    check(bus_.fill(std::move(bus)), "the global shortcuts signal on one connection");
}

}  // namespace velmora::compositor::portals
