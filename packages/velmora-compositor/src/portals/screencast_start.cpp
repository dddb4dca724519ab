// The ScreenCast portal's SelectSources and Start: reading the options, casting the sources,
// listing the running cast for the shell and keeping the grant.
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/screencast.hpp"
#include "velmora/random_bytes.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals::screencast {

namespace {

// Log target for every info and warning line this file writes.
constexpr const char* screencast_start_target = "velmora_compositor::portals::screencast";

// Gives the one bit of the types mask a source falls under: monitors give monitor_bit, regions
// give virtual_bit, and every other alternative gives window_bit. Start ANDs this bit with the
// selection's types to filter candidates, so a new Source alternative counts as a window unless a
// branch is added here.
std::uint32_t bit_of(const casting::Source& source) {
    return std::visit(
        [](const auto& what) -> std::uint32_t {
            using W = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<W, casting::Source::Monitor>) return monitor_bit;
            else if constexpr (std::is_same_v<W, casting::Source::Region>) return virtual_bit;
            else return window_bit;
        },
        source.what);
}

// A u32 option: its value, the default when absent, or the message of a value of another type.
Result<std::uint32_t, std::string> u32_option(const dbus::VariantMap& options, const std::string& key,
                                              std::uint32_t otherwise) {
    const auto found = options.find(key);
    if (found == options.end()) return otherwise;
    // The key is present but may hold another type; only an empty result from as<std::uint32_t>
    // turns into the failure.
    const auto value = found->second.as<std::uint32_t>();
    if (!value) return fail(key + " is not a u32");
    return *value;
}

// Every stream of one Start: the listener's side.
struct Stream {
    // Serialises the swap on Ready and the reset on Ended, so at most one of them finds node
    // filled.
    std::mutex lock;
    // The pending answer to Start's wait for this stream's node id. It is emptied on first use, so
    // a second Ready sends nothing, and an Ended before any Ready drops it unsent.
    std::optional<Replier<std::uint32_t>> node;
};

// Builds the event callback handed to one cast. On Ready it sends the node id through the replier
// the first time only. Any other event must be Ended: it is logged, the unused replier is dropped
// and ended() is told the session handle and stream id. The closure holds its own copy of portal
// and shares stream with its copies.
casting::Events listener(const ScreenCast& portal, const std::string& session_handle, std::uint64_t id,
                         Replier<std::uint32_t> node) {
    auto stream = std::make_shared<Stream>();
    stream->node.emplace(std::move(node));
    return [portal, session_handle, id, stream](casting::Event event) {
        if (const auto* ready = std::get_if<casting::Event::Ready>(&event.what)) {
            std::optional<Replier<std::uint32_t>> replier;
            {
                std::lock_guard hold(stream->lock);
                // The replier is taken out under the lock and sent after the lock is released, so
                // send never runs while the lock is held.
                replier.swap(stream->node);
            }
            if (replier) std::move(*replier).send(ready->node);
            return;
        }
        // Every event that is not Ready must be Ended; std::get throws std::bad_variant_access for
        // any other alternative.
        const auto& why = std::get<casting::lifecycle::Ended>(event.what);
        log::info(screencast_start_target, "a screen cast stream ended",
                  {log::Field::plain("why", why.debug()), log::Field::text("handle", session_handle)});
        {
            std::lock_guard hold(stream->lock);
            stream->node.reset();
        }
        // Runs after the stream's lock is released.
        ended(portal, session_handle, id);
    };
}

}  // namespace

// Turns SelectSources options into a SourceSelection and fails with a message on the first bad
// value.
Result<SourceSelection, std::string> selected(const dbus::VariantMap& options) {
    SourceSelection selection;
    auto types = u32_option(options, "types", monitor_bit);
    if (!types) return fail(types.error());
    // Values 1 through 7 are accepted: zero selects nothing and anything above 7 is refused, e.g.
    // 8 fails as "source types 8".
    if (*types < 1 || *types > 7) return fail("source types " + std::to_string(*types));
    selection.types = *types;

    // The default 1 means hidden. Only the single values 1, 2 and 4 are accepted, so a combination
    // such as 3 fails as "cursor mode 3".
    auto cursor = u32_option(options, "cursor_mode", 1);
    if (!cursor) return fail(cursor.error());
    switch (*cursor) {
        case 1: selection.cursor_mode = CursorMode::hidden; break;
        case 2: selection.cursor_mode = CursorMode::embedded; break;
        case 4: selection.cursor_mode = CursorMode::metadata; break;
        default: return fail("cursor mode " + std::to_string(*cursor));
    }

    auto persist = u32_option(options, "persist_mode", 0);
    if (!persist) return fail(persist.error());
    // Only 0, 1 and 2 pass, which keeps the narrowing cast below exact.
    if (*persist > 2) return fail("persist mode " + std::to_string(*persist));
    selection.persist_mode = static_cast<std::uint8_t>(*persist);

    // When absent, multiple keeps SourceSelection's default; a present value that is not a boolean
    // fails the whole selection.
    if (const auto found = options.find("multiple"); found != options.end()) {
        const auto multiple = found->second.as<bool>();
        if (!multiple) return fail(std::string("multiple is not a boolean"));
        selection.multiple = *multiple;
    }
    // restore_data never fails the selection here; whatever restore_token makes of it is stored as
    // is.
    if (const auto found = options.find("restore_data"); found != options.end())
        selection.restore_token = restore_token(found->second);
    return selection;
}

// Sixteen random bytes rendered as hex by random_hex.
std::string fresh_token() { return random_hex(16, "/dev/urandom is readable"); }

// Builds one (ua{sv}) entry of Start's streams result: the node id, plus properties holding
// source_type from bit_of, an id for monitors (their name) and windows (their id) but none for
// regions, and position and size only when the candidate has an area. For example, node 42 for
// monitor "DP-1" with an area gives (42, {source_type, id "DP-1", position (x,y), size (w,h)}).
dbus::Variant stream_entry(std::uint32_t node, const casting::Candidate& source) {
    dbus::VariantMap properties{{"source_type", dbus::Variant(bit_of(source.source))}};
    std::visit(
        [&](const auto& what) {
            using W = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<W, casting::Source::Monitor>) properties.insert_or_assign("id", dbus::Variant(what.name));
            else if constexpr (!std::is_same_v<W, casting::Source::Region>) properties.insert_or_assign("id", dbus::Variant(what.id));
        },
        source.source.what);
    if (source.area) {
        properties.insert_or_assign("position", dbus::Variant::structure({dbus::Variant(source.area->x), dbus::Variant(source.area->y)}));
        properties.insert_or_assign(
            "size", dbus::Variant::structure({dbus::Variant(source.area->width), dbus::Variant(source.area->height)}));
    }
    return dbus::Variant::structure({dbus::Variant(node), dbus::Variant::of(properties)});
}

// Converts a chosen candidate into the shell's description of what is captured. Windows carry the
// candidate's title, monitors carry their name, and regions carry the area stored in the source
// itself rather than the candidate's area.
protocol::Captured captured_of(const casting::Candidate& source) {
    return std::visit(
        [&](const auto& what) -> protocol::Captured {
            using W = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<W, casting::Source::Window>)
                return protocol::Captured::Window{what.id, source.title};
            else if constexpr (std::is_same_v<W, casting::Source::BrowserWindow>)
                return protocol::Captured::BrowserWindow{what.id, source.title};
            else if constexpr (std::is_same_v<W, casting::Source::Monitor>)
                return protocol::Captured::Monitor{what.name};
            else
                return protocol::Captured::Region{{what.area.x, what.area.y}, {what.area.width, what.area.height}};
        },
        source.source.what);
}

// An invalid selection is logged and refused without touching the session. A known session has any
// earlier selection replaced, and an unknown session handle is refused.
void select_sources(const ScreenCast& portal, dbus::Invocation invocation) {
    auto [_handle, session, _app_id, options] =
        *invocation.read<dbus::ObjectPath, dbus::ObjectPath, std::string, dbus::VariantMap>();
    auto selection = selected(options);
    if (!selection) {
        log::warn(screencast_start_target, "a screen cast asked for what this desktop cannot do",
                  {log::Field::plain("why", selection.error()), log::Field::text("session_handle", session.value)});
        return invocation.reply(response(refused));
    }
    // The session map stays locked until the reply is sent.
    std::lock_guard hold(portal.sessions->lock);
    const auto found = portal.sessions->sessions.find(session.value);
    if (found == portal.sessions->sessions.end()) return invocation.reply(response(refused));
    found->second.selection = std::move(selection).value();
    invocation.reply(response(portals::chosen));
}

void start(const ScreenCast& portal, dbus::Invocation invocation) {
    auto [request, session, app_id, parent_window, _options] =
        *invocation.read<dbus::ObjectPath, dbus::ObjectPath, std::string, std::string, dbus::VariantMap>();
    // handle refers into session, which lives for the whole call.
    const std::string& handle = session.value;
    std::optional<SourceSelection> selection;
    {
        std::lock_guard hold(portal.sessions->lock);
        const auto found = portal.sessions->sessions.find(handle);
        // The selection is copied under the lock so it stays usable after the lock is released. An
        // unknown session, or one whose selection leaves this optional empty, is refused.
        if (found != portal.sessions->sessions.end()) selection = found->second.selection;
    }
    if (!selection) return invocation.reply(response(refused));

    // Asks the casting side for its candidates and blocks until it answers; no answer refuses the
    // Start.
    auto [candidates_replier, candidates_reply] = reply_slot<std::vector<casting::Candidate>>();
    portal.casting->send(casting::Request{casting::Request::Candidates{std::move(candidates_replier)}});
    const auto candidates = candidates_reply.wait();
    if (!candidates) return invocation.reply(response(refused));
    std::vector<casting::Candidate> offered;
    // offered keeps only candidates whose type bit is in the selection's types; for example, types
    // equal to monitor_bit drops every window.
    for (const auto& candidate : *candidates)
        if (bit_of(candidate.source) & selection->types) offered.push_back(candidate);

    std::optional<std::vector<casting::Candidate>> sources;
    // recall gets every candidate, not just the offered ones, and filters by types itself.
    if (selection->restore_token)
        sources = portal.grants->recall(*selection->restore_token, *candidates, selection->types);
    // A grant of nothing would answer success with no stream: the user is asked instead.
    if (sources && sources->empty()) sources.reset();
    if (!sources) {
        // pick yields either a response code, which is answered as is, or the candidates the user
        // chose.
        auto picked = pick(portal, offered, *selection, request.value, app_id, parent_window);
        if (const auto* code = std::get_if<std::uint32_t>(&picked)) return invocation.reply(response(*code));
        sources = std::get<std::vector<casting::Candidate>>(std::move(picked));
    }

    // One cast per source; the session owns the streams from the moment they are asked for.
    std::vector<std::uint64_t> ids;
    std::vector<Reply<std::uint32_t>> nodes;
    for (const auto& source : *sources) {
        // The stream id is recorded on the session before its Cast is sent. If the session is
        // already gone, the cast is still sent and then stopped at once, and its id is still
        // collected.
        auto [replier, reply] = reply_slot<std::uint32_t>();
        const std::uint64_t id = portal.casting->next_id();
        bool kept = false;
        {
            std::lock_guard hold(portal.sessions->lock);
            const auto found = portal.sessions->sessions.find(handle);
            if (found != portal.sessions->sessions.end()) {
                found->second.streams.push_back(id);
                kept = true;
            }
        }
        portal.casting->send(casting::Request{casting::Request::Cast{
            casting::StreamId{id}, source.source, static_cast<std::uint8_t>(selection->cursor_mode),
            listener(portal, handle, id, std::move(replier))}});
        if (!kept) portal.casting->send(casting::Request{casting::Request::Stop{casting::StreamId{id}}});
        ids.push_back(id);
        nodes.push_back(std::move(reply));
    }
    // Captures the casting pointer and the id list by copy. It is used both when a node wait fails
    // and as the stop action of the shell's entry.
    const auto stop_these = [casting = portal.casting, ids] {
        for (const std::uint64_t id : ids) casting->send(casting::Request{casting::Request::Stop{casting::StreamId{id}}});
    };
    std::vector<std::uint32_t> node_ids;
    // Waits in source order. The first wait that fails stops every cast of this Start, including
    // those that already answered.
    for (auto& reply : nodes) {
        const auto node = reply.wait();
        if (!node) {
            stop_these();
            return invocation.reply(response(refused));
        }
        node_ids.push_back(*node);
    }

    protocol::CapturingKind::ScreenCast shown;
    for (const auto& source : *sources) shown.sources.push_back(captured_of(source));
    // This entry becomes the session's; an earlier Start's stays listed while its casts run.
    // When the session went, this one ends once the map's lock is released.
    std::optional<Listed> capture(portal.queue->begin(app_id, std::move(shown), stop_these));
    bool kept = false;
    {
        std::lock_guard hold(portal.sessions->lock);
        const auto found = portal.sessions->sessions.find(handle);
        if (found != portal.sessions->sessions.end()) {
            CastSession& session = found->second;
            // An earlier Start's entry moves into earlier, the swap installs the new entry, and
            // capture is left empty.
            if (session.capture) session.earlier.push_back(std::move(*session.capture));
            session.capture.reset();
            std::swap(session.capture, capture);
            kept = true;
        }
    }
    capture.reset();
    if (!kept) return invocation.reply(response(refused));
    dbus::VariantMap results;
    std::vector<dbus::Variant> streams;
    // node_ids and sources share indices, because nodes were pushed in source order and every wait
    // succeeded.
    for (std::size_t i = 0; i < sources->size(); ++i) streams.push_back(stream_entry(node_ids[i], (*sources)[i]));
    results.insert_or_assign("streams", dbus::Variant::array("(ua{sv})", std::move(streams)));
    // When remember yields no token, the reply carries the streams only.
    if (const auto token = portal.grants->remember(*sources, *candidates, *selection)) {
        results.insert_or_assign("persist_mode", dbus::Variant(std::uint32_t{selection->persist_mode}));
        results.insert_or_assign("restore_data", restore_data(*token));
    }
    invocation.reply(response(portals::chosen, std::move(results)));
}

}  // namespace velmora::compositor::portals::screencast
