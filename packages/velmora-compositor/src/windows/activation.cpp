/*
 * Decides whether an activation token may move keyboard focus, and carries the decision out. judge
 * first checks the token's age against lifetime and then lets minted tokens through. Otherwise it
 * needs a serial from the client's own press that is not older than the last keyboard enter.
 * activate asks the host for focus on a grant, or marks the app urgent otherwise. mint drops
 * earlier minted tokens before inserting a new one.
 */
#include "velmora/compositor/windows/activation.hpp"

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/serials.hpp"

namespace velmora::compositor::activation {

namespace {

constexpr const char* target = "velmora_compositor::xdg_shell";

log::Field optional_number(std::string_view name, std::optional<std::uint32_t> value) {
    // Prints Some(n) or None.
    return log::Field::plain(name, value ? "Some(" + std::to_string(*value) + ")" : std::string("None"));
}

}  // namespace

std::string_view spelling(Verdict verdict) {
    switch (verdict) {
        case Verdict::Granted: return "granted";
        case Verdict::Expired: return "expired";
        case Verdict::NoInputOfItsOwn: return "no input of its own";
        case Verdict::BeforeTheKeyboardMoved: return "before the keyboard moved";
    }
    // Reached only for a value outside the four named verdicts.
    invariant_broken("a verdict is one of four");
}

Verdict judge(const wayland::ActivationToken& token, std::optional<std::uint32_t> last_enter,
              std::chrono::steady_clock::time_point now) {
    if (now - token.created >= lifetime) return Verdict::Expired;
    if (token.minted) return Verdict::Granted;
    if (!token.serial || !token.serial_is_its_own_press) return Verdict::NoInputOfItsOwn;
    // Also refused when the keyboard has never entered, since then there is no enter serial to
    // compare against.
    if (!last_enter || !wayland::serial_not_older(*token.serial, *last_enter)) return Verdict::BeforeTheKeyboardMoved;
    return Verdict::Granted;
}

std::string mint(wayland::ActivationTokens& tokens) {
    // Leaves at most one minted token in the set at a time.
    tokens.erase_if([](const wayland::ActivationToken& token) { return token.minted; });
    return tokens.insert({.created = std::chrono::steady_clock::now(), .minted = true});
}

void activate(ChromeHub& hub, const std::optional<std::string>& app_id, const wayland::ActivationToken& token,
              std::optional<std::uint32_t> last_enter) {
    const Verdict verdict = judge(token, last_enter, std::chrono::steady_clock::now());
    if (verdict == Verdict::Granted) {
        if (app_id) hub.tell(hub.host.with([&](Model& model) { return model.focus_requested(*app_id); }));
        return;
    }
    // The same message is logged for every refusal; the why field tells which verdict it was.
    log::debug(target, "focus request from before the keyboard last moved -> dropped",
               {log::Field::optional_text("app_id", app_id), optional_number("asked", token.serial),
                optional_number("last_enter", last_enter), log::Field::plain("why", spelling(verdict))});
    // A refused request from a known window marks it urgent instead; without an id nothing is
    // told.
    if (app_id) hub.tell(hub.host.with([&](Model& model) { return model.app_urgent(*app_id); }));
}

}  // namespace velmora::compositor::activation
