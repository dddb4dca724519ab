// The seat's two selections: who sets them, who is told, and how their data is asked for.
#include "velmora/wayland/selections.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "data_drag.hpp"
#include "selections_core.hpp"

namespace velmora::wayland {

namespace {

using detail::DeviceFamily;
using detail::Offered;

// The selection event of `kind` that the device knows, or nullptr.
detail::SelectionEvent selection_event(const DeviceFamily& family, wl_resource* device, SelectionKind kind) {
    if (kind == SelectionKind::clipboard) return family.clipboard;
    return wl_resource_get_version(device) < family.primary_since ? nullptr : family.primary;
}

// A new offer of the selection on the device, or the selection event with none.
void tell(wl_resource* device, const DeviceFamily& family, SelectionKind kind,
          const std::shared_ptr<Offered>& selection) {
    detail::SelectionEvent event = selection_event(family, device, kind);
    if (event == nullptr) return;
    if (selection == nullptr) return event(device, nullptr);
    if (wl_resource* offer = detail::make_offer(device, family, selection)) event(device, offer);
}

void tell_all(detail::DeviceList& list, SelectionKind kind, const std::shared_ptr<Offered>& selection) {
    wl_resource* device = nullptr;
    wl_resource_for_each(device, &list.devices) tell(device, list.family, kind, selection);
}

void tell_client(detail::DeviceList& list, wl_client* client, SelectionKind kind,
                 const std::shared_ptr<Offered>& selection) {
    wl_resource* device = nullptr;
    wl_resource_for_each(device, &list.devices) {
        if (wl_resource_get_client(device) == client) tell(device, list.family, kind, selection);
    }
}

}  // namespace

void Selections::Core::replace(SelectionKind kind, std::shared_ptr<Offered> next) {
    std::shared_ptr<Offered> before = std::exchange(current(kind), std::move(next));
    if (before != nullptr) before->cancel();
    announce(kind);
}

void Selections::Core::announce(SelectionKind kind) {
    const std::shared_ptr<Offered>& selection = current(kind);
    wl_client* focused = hooks.focused_client ? hooks.focused_client() : nullptr;
    if (focused != nullptr)
        tell_client(kind == SelectionKind::clipboard ? data_devices : primary_devices, focused, kind, selection);
    tell_all(wlr_control_devices, kind, selection);
    tell_all(ext_control_devices, kind, selection);
}

void Selections::Core::source_gone() {
    for (SelectionKind kind : {SelectionKind::clipboard, SelectionKind::primary}) {
        auto* source = dynamic_cast<detail::SourceOffered*>(current(kind).get());
        if (source != nullptr && source->source() == nullptr) {
            current(kind).reset();
            announce(kind);
        }
    }
    detail::drag_source_gone(*this);
}

namespace detail {

bool has_focus(const Selections::Core& core, wl_client* client) {
    return core.hooks.focused_client && core.hooks.focused_client() == client;
}

void set_by_client(Selections::Core& core, SelectionKind kind, wl_resource* source) {
    std::optional<std::vector<std::string>> types;
    if (source != nullptr) {
        ClientSource& data = client_source(source);
        data.used = true;
        types = data.mime_types;
    }
    if (core.hooks.selection_set) core.hooks.selection_set(kind, types);
    std::shared_ptr<Offered> next;
    if (source != nullptr) next = std::make_shared<SourceOffered>(source, client_source(source).events, *std::move(types));
    core.replace(kind, std::move(next));
}

void tell_new_device(Selections::Core& core, wl_resource* device, const DeviceFamily& family) {
    for (SelectionKind kind : {SelectionKind::clipboard, SelectionKind::primary}) {
        if (family.follows_focus && !has_focus(core, wl_resource_get_client(device))) continue;
        tell(device, family, kind, core.current(kind));
    }
}

}  // namespace detail

std::string_view refusal_text(SourceRefusal refusal) {
    switch (refusal) {
        case SourceRefusal::no_selection: return "there is no selection";
        case SourceRefusal::held_by_desktop: return "the desktop holds the selection";
        case SourceRefusal::not_offered: return "the selection does not offer that MIME type";
    }
    invariant_broken("a refusal is one of its three kinds");
}

Selections Selections::create(Display& display) {
    auto core = std::make_shared<Core>(display.raw());
    std::vector<Global> globals;
    globals.push_back(detail::data_device_global(display, core));
    globals.push_back(detail::primary_selection_global(display, core));
    globals.push_back(detail::ext_data_control_global(display, core));
    globals.push_back(detail::wlr_data_control_global(display, core));
    return Selections(std::move(core), std::move(globals));
}

Selections::Selections(std::shared_ptr<Core> core, std::vector<Global> globals)
    : core_(std::move(core)), globals_(std::move(globals)) {}

Selections::Selections(Selections&&) noexcept = default;

Selections& Selections::operator=(Selections&& other) noexcept {
    if (this != &other) {
        if (core_) core_->hooks = {};
        core_ = std::move(other.core_);
        globals_ = std::move(other.globals_);
    }
    return *this;
}

Selections::~Selections() {
    if (core_) core_->hooks = {};
}

void Selections::set_hooks(SelectionHooks hooks) { core_->hooks = std::move(hooks); }

void Selections::hear_selections_set(decltype(SelectionHooks::selection_set) selection_set) {
    core_->hooks.selection_set = std::move(selection_set);
}

void Selections::follow_the_keyboard(decltype(SelectionHooks::focused_client) focused_client) {
    core_->hooks.focused_client = std::move(focused_client);
}

void Selections::hold(SelectionKind kind, std::vector<std::string> mime_types, DesktopReceive receive) {
    core_->replace(kind, std::make_shared<detail::HeldOffered>(std::move(mime_types), std::move(receive)));
}

SelectionOwner Selections::owner(SelectionKind kind) const {
    const auto& selection = core_->current(kind);
    return selection ? selection->owner() : SelectionOwner::nobody;
}

std::vector<std::string> Selections::mime_types(SelectionKind kind) const {
    const auto& selection = core_->current(kind);
    return selection ? selection->mime_types() : std::vector<std::string>{};
}

Result<Unit, SourceRefusal> Selections::send_from_client(SelectionKind kind, const std::string& mime_type,
                                                         OwnedFd fd) {
    const std::shared_ptr<Offered>& selection = core_->current(kind);
    if (selection == nullptr) return fail(SourceRefusal::no_selection);
    if (selection->owner() == SelectionOwner::desktop) return fail(SourceRefusal::held_by_desktop);
    if (!selection->offers(mime_type)) return fail(SourceRefusal::not_offered);
    selection->send(mime_type, std::move(fd));
    return Unit{};
}

Result<OwnedFd, ReadRefusal> Selections::read_from_client(SelectionKind kind, const std::string& mime_type) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return fail(ReadRefusal(SysError::last()));
    OwnedFd read_end(ends[0]);
    auto asked = send_from_client(kind, mime_type, OwnedFd(ends[1]));
    if (!asked) return fail(ReadRefusal(asked.error()));
    return read_end;
}

void Selections::keyboard_focus_entered(wl_client* client) {
    if (client == nullptr) return;
    tell_client(core_->data_devices, client, SelectionKind::clipboard, core_->current(SelectionKind::clipboard));
    tell_client(core_->primary_devices, client, SelectionKind::primary, core_->current(SelectionKind::primary));
}

bool Selections::dragging() const { return core_->drag != nullptr; }

wl_resource* Selections::drag_icon() const { return core_->drag ? core_->drag->icon.get() : nullptr; }

void Selections::drag_motion(wl_resource* surface, double x, double y, uint32_t time) {
    detail::drag_motion(*core_, surface, x, y, time);
}

void Selections::drag_drop() { detail::drag_drop(*core_); }

void Selections::drag_cancel() { detail::drag_cancel(*core_); }

}  // namespace velmora::wayland
