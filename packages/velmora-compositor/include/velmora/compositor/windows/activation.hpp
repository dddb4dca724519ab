#pragma once
// Activation: whether a client's request to activate a window shows a recent action of the
// user, so that the shell focuses the window, or only marks it as wanting attention; and the
// tokens the compositor mints for what it starts on the user's behalf. Event-loop thread only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/wayland/activation.hpp"

namespace velmora::compositor {

namespace activation {

// A token grants the focus only within this time of its making, minted or asked for by a
// client: long enough for a launched program to start and map its first window, short
// enough that a token kept back cannot take the focus from what the user does later.
inline constexpr std::chrono::seconds lifetime{10};

// Why a token grants the focus or not.
enum class Verdict {
    Granted,
    Expired,
    // A client's token without a serial, or with one that the seat never sent that client
    // as a key or button press.
    NoInputOfItsOwn,
    // No keyboard focus yet, or the token's input came before the keyboard last moved.
    BeforeTheKeyboardMoved,
};
std::string_view spelling(Verdict verdict);

Verdict judge(const wayland::ActivationToken& token, std::optional<std::uint32_t> last_enter,
              std::chrono::steady_clock::time_point now);

// A new token for what the compositor starts for the user; the one minted before it is
// void from now on.
std::string mint(wayland::ActivationTokens& tokens);

// A client activates the window `app_id` (none: the surface is no window the shell knows)
// with a token taken out of the table: the shell is asked to focus it, or it is marked urgent.
void activate(ChromeHub& hub, const std::optional<std::string>& app_id, const wayland::ActivationToken& token,
              std::optional<std::uint32_t> last_enter);

}  // namespace activation

}  // namespace velmora::compositor
