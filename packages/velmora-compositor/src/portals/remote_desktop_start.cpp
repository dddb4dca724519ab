// RemoteDesktop's Start: an earlier grant recalled by its restore token, or the user's
// answer, decides what the session controls; then it takes its input key and is listed.
#include <sys/random.h>

#include <array>
#include <utility>

#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/remote_desktop.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor::portals {

namespace {

using A = protocol::PortalAnswer;

// What a session asks for, taken out of its record as Start begins.
struct Wanted {
    // Devices the application asked to control; a user's answer is narrowed to these, but a
    // recalled grant is used as it was stored.
    protocol::Devices devices;
    bool clipboard = false;
    // Zero asks for no restore token; one keeps the new grant in session_grants for this run only;
    // any other value stores it in saved_grants and writes the file.
    std::uint32_t persist_mode = 0;
    // Start moves this out of the session record, so a later Start on the same session finds no
    // token and asks the user.
    std::optional<std::string> restore_token;
};

// Records which table the grant came from, so put_back can return it to that same table.
struct Recalled {
    Grant grant;
    bool saved = false;  // it came from the file, not from this run's grants
};

// The grant the token stands for, when it was made for this application; it is used up.
std::optional<Recalled> recall(Tokens& tokens, const std::string& token, const std::string& app_id) {
    // This run's grants are searched before the file's, so a token present in both resolves to the
    // session grant.
    for (const bool saved : {false, true}) {
        GrantTable& table = saved ? tokens.saved_grants : tokens.session_grants;
        const auto found = table.find(token);
        // A token presented by a different application is skipped and left in its table, so it is
        // not used up.
        if (found == table.end() || found->second.app_id != app_id) continue;
        Recalled recalled{std::move(found->second), saved};
        table.erase(found);
        // The file is rewritten at once, so a used-up saved token is gone after a restart too.
        if (saved) tokens.save();
        return recalled;
    }
    return std::nullopt;
}

// Undoes recall. insert_or_assign replaces any grant that took the same token in the meantime, and
// a saved grant is written back to the file.
void put_back(Tokens& tokens, const std::string& token, Recalled recalled) {
    (recalled.saved ? tokens.saved_grants : tokens.session_grants).insert_or_assign(token, std::move(recalled.grant));
    if (recalled.saved) tokens.save();
}

// Keeps only devices present in both sets. For example, asked for keyboard and pointer but allowed
// pointer and touchscreen, the result is pointer only.
protocol::Devices both(const protocol::Devices& a, const protocol::Devices& b) {
    return {a.keyboard && b.keyboard, a.pointer && b.pointer, a.touchscreen && b.touchscreen};
}

}  // namespace

namespace remote_desktop {

// Turns 16 random bytes into 32 lowercase hex characters, high nibble first; a byte of 0xa7
// becomes "a7".
std::string new_token() {
    std::array<unsigned char, 16> bytes{};
    const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
    check(got == static_cast<ssize_t>(bytes.size()), "the kernel gives 16 random bytes without blocking");
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

// Start takes the session's request out of its record, resolves a grant from a token or the
// dialog, creates the input key and capture listing, stores them on the session, and replies with
// the grant and any new token.
void start(const RemoteDesktop& portal, const std::weak_ptr<PortalBus>& bus, dbus::Invocation call) {
    // The argument order is request handle, session handle, app id, parent window, then options,
    // which are not read.
    const auto read = *call.read<dbus::ObjectPath, dbus::ObjectPath, std::string, std::string, dbus::VariantMap>();
    const std::string& request = std::get<0>(read).value;
    const std::string& handle = std::get<1>(read).value;
    const std::string& app_id = std::get<2>(read);
    const std::string& window = std::get<3>(read);
    Wanted wanted;
    {
        // The lock is held only while copying the request. It is released before the dialog, which
        // can wait a long time on the user.
        std::lock_guard hold(portal.remotes->lock);
        const auto found = portal.remotes->sessions.find(handle);
        if (found == portal.remotes->sessions.end()) return call.reply_error(dbus::Error::invalid_args("no session " + handle));
        Remote& remote = found->second;
        wanted = {remote.wanted, remote.clipboard_requested, remote.persist_mode, std::exchange(remote.restore_token, std::nullopt)};
    }

    std::optional<Recalled> recalled;
    if (wanted.restore_token)
        recalled = portal.tokens->with([&](Tokens& tokens) { return recall(tokens, *wanted.restore_token, app_id); });

    protocol::Devices granted;
    bool clipboard = false;
    if (recalled) {
        granted = recalled->grant.devices;
        clipboard = recalled->grant.clipboard;
    } else {
        // No lock is held here. The dialog is told what was asked for, and the code waits for its
        // answer.
        const auto answer = ask_user(bus, portal.queue, request, app_id, window,
                                     protocol::PortalKind::RemoteDesktop{{wanted.devices, wanted.clipboard}});
        const auto* allowed = answered_as<A::RemoteDesktop>(answer);
        // A dismissed or failed dialog is replied to with the response code from unanswered, not
        // with a D-Bus error.
        if (allowed == nullptr) return call.reply(response(unanswered(answer)));
        // The user can only narrow what was asked. Anything allowed beyond the request is dropped.
        granted = both(allowed->devices, wanted.devices);
        clipboard = allowed->clipboard && wanted.clipboard;
    }

    // Without an input server there is nothing to hand out, so the start fails before any key or
    // listing is created.
    const auto eis = portal.eis->get();
    if (eis == nullptr) {
        // The grant is the user's; a start that came too early does not use it up.
        if (recalled) portal.tokens->with([&](Tokens& tokens) { put_back(tokens, *wanted.restore_token, std::move(*recalled)); });
        return call.reply_error(dbus::Error::failed(no_input_yet));
    }

    // The sender is held weakly; if it is gone when the session stops, nothing is sent.
    auto stop = [told = portal.told, handle] {
        if (const auto sender = told.lock()) sender->send(told::SessionStopped{handle, told::SessionPortal::RemoteDesktop});
    };
    // The input key and capture listing are made before the lock is taken again, so the capture
    // queue is not entered while holding remotes->lock.
    Started started(*eis, eis->next_id(),
                    portal.queue->begin(app_id, protocol::CapturingKind::RemoteDesktop{granted, clipboard}, std::move(stop)),
                    granted, clipboard);
    bool kept = false;
    {
        std::lock_guard hold(portal.remotes->lock);
        // The session is looked up again, because it may have closed while the user was being
        // asked.
        const auto found = portal.remotes->sessions.find(handle);
        if (found != portal.remotes->sessions.end()) {
            // An earlier Start's key and listing end before the new ones are stored.
            found->second.started.reset();
            found->second.started.emplace(std::move(started));
            kept = true;
        } else {
            // Closed while the user was asked: its input key and listing end here, before the
            // caller hears of it.
            Started ending = std::move(started);
        }
    }
    if (!kept) return call.reply_error(dbus::Error::invalid_args("no session " + handle));

    // device_mask packs the granted devices into the bitmask the reply carries.
    dbus::VariantMap results{{"devices", dbus::Variant(device_mask(granted))}, {"clipboard_enabled", dbus::Variant(clipboard)}};
    if (wanted.persist_mode != 0) {
        // Each start issues a fresh token. Any token that was presented has already been used up
        // by recall.
        const std::string token = new_token();
        portal.tokens->with([&](Tokens& tokens) {
            const Grant grant{app_id, granted, clipboard};
            // Mode 1 grants live only in memory, so they are lost when the compositor exits.
            if (wanted.persist_mode == 1) {
                tokens.session_grants.insert_or_assign(token, grant);
            } else {
                tokens.saved_grants.insert_or_assign(token, grant);
                tokens.save();
            }
        });
        // The token is sent in the same wrapped form that restore_token accepts.
        results.emplace("restore_data", restore_data(token));
        results.emplace("persist_mode", dbus::Variant(wanted.persist_mode));
    }
    call.reply(response(chosen, std::move(results)));
}

}  // namespace remote_desktop

}  // namespace velmora::compositor::portals
