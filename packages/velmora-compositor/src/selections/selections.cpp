/*
 * Tracks the copy and primary selections as they pass between Wayland clients, the desktop itself,
 * the engine and portal sessions. When a client sets a selection, new_selection picks the text and
 * image types worth reading and advances that clipboard's generation. after_dispatch then opens
 * reads for those types, and each finished read returns as a CopyTaken request that copy_taken
 * accepts only if the generation has not moved since. Copies from clients, the engine, the history
 * or a portal are kept per clipboard in copies_. Whenever the desktop or a portal takes a
 * selection, hold registers a callback so that pastes reach serve_a_selection. Only the copy
 * clipboard feeds the history and the portals' owner notices.
 */
#include "velmora/compositor/selections/selections.hpp"

#include <utility>

#include "velmora/compositor/portals/told.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/selections/clipboard_reading.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* selections_target = "velmora_compositor::selections";

using host::clipboard::Contents;

// Both clipboards, in the order that after_dispatch and restate_to_the_engine visit them.
constexpr Clipboard both[] = {Clipboard::Clipboard, Clipboard::Primary};

Clipboard clipboard_of(wayland::SelectionKind kind) {
    return kind == wayland::SelectionKind::clipboard ? Clipboard::Clipboard : Clipboard::Primary;
}

wayland::SelectionKind kind_of(Clipboard clipboard) {
    return clipboard == Clipboard::Clipboard ? wayland::SelectionKind::clipboard : wayland::SelectionKind::primary;
}

// Indexes the per-clipboard arrays (copies_, held_, copies_wanted_, readers_) by the enumerator's
// underlying value, so every Clipboard value must be a valid index into them.
std::size_t at(Clipboard clipboard) { return static_cast<std::size_t>(clipboard); }

}  // namespace

std::string_view clipboard_name(Clipboard clipboard) {
    return clipboard == Clipboard::Clipboard ? "Copy" : "Primary";
}

// The listener captures only a weak pointer, so a selection change that arrives after the
// Clipboards is gone is ignored. That is why the object has to live in a shared_ptr made here.
std::shared_ptr<Clipboards> Clipboards::create(wayland::Selections& selections, ClipboardNeighbours neighbours,
                                               PasteServers servers) {
    auto made = std::make_shared<Clipboards>(Made{}, selections, std::move(neighbours), std::move(servers));
    selections.hear_selections_set(
        [weak = std::weak_ptr(made)](wayland::SelectionKind kind, const std::optional<std::vector<std::string>>& types) {
            if (auto clipboards = weak.lock()) clipboards->new_selection(kind, types);
        });
    return made;
}

Clipboards::Clipboards(Made, wayland::Selections& selections, ClipboardNeighbours neighbours, PasteServers servers)
    : selections_(selections), neighbours_(std::move(neighbours)), servers_(std::move(servers)) {}

Clipboards::~Clipboards() = default;

// A nullopt mime_types leaves the wanted list empty, so after_dispatch reads nothing; the
// generation still advances and the held copy is still dropped.
void Clipboards::new_selection(wayland::SelectionKind kind, const std::optional<std::vector<std::string>>& mime_types) {
    const Clipboard clipboard = clipboard_of(kind);
    // Advancing the generation here makes any read still in flight stale. For example, a read
    // starts at generation 4, the client sets a new selection and the generation becomes 5, so the
    // CopyTaken carrying 4 is dropped by copy_taken.
    Wanted wanted{.mime_types = {}, .generation = ++generation(clipboard)};
    if (mime_types) {
        // At most one text type and one image type are chosen, so each clipboard gets at most two
        // reads.
        if (auto text = host::clipboard::text_mime(*mime_types)) wanted.mime_types.push_back(std::move(*text));
        if (auto image = host::clipboard::image_mime(*mime_types)) wanted.mime_types.push_back(std::move(*image));
    }
    // The read waits for after_dispatch; a second selection in the same dispatch overwrites this
    // entry, so only the last one is read.
    copies_wanted_[at(clipboard)] = std::move(wanted);
    // The desktop no longer holds this clipboard, so select_for_a_portal stops serving it from
    // copies_.
    held_[at(clipboard)].reset();
    // Only the copy clipboard is announced to the portals; a cleared selection goes out as an
    // empty type list with no session.
    if (clipboard == Clipboard::Clipboard)
        tell_the_portals(told::SelectionOwner{mime_types.value_or(std::vector<std::string>{}), std::nullopt});
}

void Clipboards::after_dispatch() {
    for (Clipboard clipboard : both) {
        // exchange takes each pending want exactly once, so a second call with no new selection
        // does nothing.
        std::optional<Wanted> wanted = std::exchange(copies_wanted_[at(clipboard)], std::nullopt);
        if (!wanted || wanted->mime_types.empty()) continue;
        std::vector<PendingRead> reads;
        for (const std::string& mime : wanted->mime_types) {
            auto read = selections_.read_from_client(kind_of(clipboard), mime);
            if (read) {
                reads.push_back(PendingRead{mime, std::move(read).value()});
                continue;
            }
            if (const auto* error = std::get_if<SysError>(&read.error())) {
                log::warn(selections_target, "no pipe to read a copy over, so nothing is told what was copied",
                          {log::Field::plain("err", error->text())});
            } else {
                log::debug(selections_target, "nothing to read this copy from",
                           {log::Field::plain("err", wayland::refusal_text(std::get<wayland::SourceRefusal>(read.error()))),
                            log::Field::text("mime", mime)});
            }
            // A copy is taken with all of its chosen types or not at all: if one type cannot be
            // read, the reads already opened for the other types are discarded.
            reads.clear();
            break;
        }
        if (reads.empty()) continue;
        // The completion does not touch this object. It sends a CopyTaken tagged with the
        // generation recorded when the selection was set, and copy_taken checks that generation
        // later.
        readers_[at(clipboard)].read(std::move(reads), [send = neighbours_.send_request, clipboard,
                                              generation = wanted->generation](Contents contents) {
            send(client_request::CopyTaken{clipboard, std::move(contents), generation});
        });
    }
}

void Clipboards::copy_taken(client_request::CopyTaken taken) {
    // The clipboard was set again, or held by the desktop or a portal, after this read began.
    if (taken.generation != generation(taken.target)) {
        log::debug(selections_target, "a copy of a selection that has changed since is dropped",
                   {log::Field::plain("clipboard", clipboard_name(taken.target))});
        return;
    }
    took_a_copy(taken.target, std::move(taken.contents));
    // The engine is told only after copies_ has been updated, so it sees the new copy.
    tell_the_engine_a_clipboard(taken.target);
}

// entry is an id from history_; the shell may still name an entry that has since left the history.
void Clipboards::copy_clipboard_entry(std::uint32_t entry) {
    const host::clipboard::Copy* copy = history_.find(entry);
    if (copy == nullptr) {
        log::warn("velmora_compositor::client_requests", "the shell asked for a clipboard entry this desktop no longer holds",
                  {log::Field::plain("entry", entry)});
        return;
    }
    hold_on_the_clipboard(copy->contents);
}

// The mimes are taken before contents is moved into copies_. This path does not record history;
// hear_the_clipboard_portal records before it calls here.
void Clipboards::hold_on_the_clipboard(Contents contents) {
    std::vector<std::string> mimes = contents.mimes();
    copies_[at(Clipboard::Clipboard)] = std::move(contents);
    // hold advances the generation, so a client read still running for the copy clipboard is
    // dropped when it finishes.
    hold(Clipboard::Clipboard, mimes, holder::Desktop{Clipboard::Clipboard});
    tell_the_portals(told::SelectionOwner{std::move(mimes), std::nullopt});
    tell_the_engine_a_clipboard(Clipboard::Clipboard);
}

// The engine's own copy becomes the desktop's selection. Unlike hold_on_the_clipboard, this does
// not tell the engine back.
void Clipboards::engine_copied(Clipboard clipboard, Contents contents) {
    std::vector<std::string> mimes = contents.mimes();
    took_a_copy(clipboard, std::move(contents));
    hold(clipboard, mimes, holder::Desktop{clipboard});
    if (clipboard == Clipboard::Clipboard)
        tell_the_portals(told::SelectionOwner{std::move(mimes), std::nullopt});
}

void Clipboards::serve_a_selection(const Holder& holder, const std::string& mime_type, OwnedFd fd) {
    if (const auto* portal = std::get_if<holder::Portal>(&holder)) {
        tell_the_portals(told::Paste{*portal->session, mime_type, std::move(fd)});
        return;
    }
    // Any holder that is not a Portal is taken to be a Desktop; std::get throws bad_variant_access
    // if it is something else.
    const Clipboard clipboard = std::get<holder::Desktop>(holder).clipboard;
    const auto& copy = copies_[at(clipboard)];
    // A missing copy and a missing type end the same way: no bytes are served.
    host::clipboard::Bytes bytes = copy ? copy->bytes(mime_type) : nullptr;
    if (!bytes) {
        log::warn(selections_target, "a client is pasting something this desktop does not hold, so it gets nothing",
                  {log::Field::plain("clipboard", clipboard_name(clipboard)), log::Field::text("mime_type", mime_type)});
        return;
    }
    servers_.serve(std::move(bytes), std::move(fd));
}

void Clipboards::hear_the_clipboard_portal(portal_clipboard::Selection selection) {
    if (auto* offer = std::get_if<portal_clipboard::Offer>(&selection)) {
        // The session string is copied into shared storage before offer->session is moved out
        // below, so this order must stay. Every copy of the serving callback shares the one
        // string.
        auto session = std::make_shared<const std::string>(offer->session);
        hold(Clipboard::Clipboard, offer->mime_types, holder::Portal{std::move(session)});
        tell_the_portals(told::SelectionOwner{std::move(offer->mime_types), std::move(offer->session)});
    } else if (auto* read = std::get_if<portal_clipboard::Read>(&selection)) {
        select_for_a_portal(read->mime_type, std::move(read->fd));
    } else {
        // A portal hands over finished contents. They are recorded in the history, then held by
        // the desktop like an entry picked from the history.
        Contents contents = std::move(std::get<portal_clipboard::Hold>(selection).contents);
        if (history_.record(contents)) neighbours_.tell(protocol::HostMessage::Clipboard{history_.entries()});
        hold_on_the_clipboard(std::move(contents));
    }
}

void Clipboards::select_for_a_portal(const std::string& mime_type, OwnedFd fd) {
    const auto& held = held_[at(Clipboard::Clipboard)];
    // The clipboard is served from here only while this object holds it and the Wayland side also
    // reports the desktop as owner. Otherwise the owning client is asked to write into fd.
    if (held && selections_.owner(wayland::SelectionKind::clipboard) == wayland::SelectionOwner::desktop) {
        serve_a_selection(*held, mime_type, std::move(fd));
        return;
    }
    auto asked = selections_.send_from_client(wayland::SelectionKind::clipboard, mime_type, std::move(fd));
    // A failure is only logged; the portal's fd is not written to.
    if (!asked)
        log::debug(selections_target, "a portal session read a clipboard nobody holds",
                   {log::Field::plain("err", wayland::refusal_text(asked.error()))});
}

void Clipboards::restate_to_the_engine() {
    for (Clipboard clipboard : both) tell_the_engine_a_clipboard(clipboard);
}

const std::optional<Contents>& Clipboards::copy_of(Clipboard clipboard) const { return copies_[at(clipboard)]; }

// Only the copy clipboard enters the history, and the neighbours hear about it only when record
// reports a change.
void Clipboards::took_a_copy(Clipboard clipboard, Contents contents) {
    if (clipboard == Clipboard::Clipboard && history_.record(contents))
        neighbours_.tell(protocol::HostMessage::Clipboard{history_.entries()});
    copies_[at(clipboard)] = std::move(contents);
}

void Clipboards::tell_the_engine_a_clipboard(Clipboard clipboard) {
    if (!neighbours_.engine) return;
    const auto& copy = copies_[at(clipboard)];
    // With no copy, the engine is sent empty Contents, so it sees a cleared clipboard.
    neighbours_.engine(clipboard, copy ? *copy : Contents());
}

// The order matters: advance the generation, cancel any pending client read, record the holder,
// then take ownership on the Wayland side. The serving callback captures its own copy of holder
// and only a weak pointer to this object.
void Clipboards::hold(Clipboard clipboard, std::vector<std::string> mime_types, Holder holder) {
    ++generation(clipboard);
    copies_wanted_[at(clipboard)].reset();
    held_[at(clipboard)] = holder;
    selections_.hold(kind_of(clipboard), std::move(mime_types),
                     [weak = weak_from_this(), holder](const std::string& mime_type, OwnedFd fd) {
                         if (auto clipboards = weak.lock()) clipboards->serve_a_selection(holder, mime_type, std::move(fd));
                     });
}

void Clipboards::tell_the_portals(Told told) {
    if (neighbours_.portals) neighbours_.portals(std::move(told));
}

}  // namespace velmora::compositor
