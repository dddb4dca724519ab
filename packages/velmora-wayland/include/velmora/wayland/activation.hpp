#pragma once
// Activation tokens: the ones clients ask for through xdg_activation_v1 and the ones the
// compositor mints for what it starts on the user's behalf, in one table per display.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velmora::wayland {

class Display;

struct ActivationToken {
    // Of a client's token: the serial it named, and whether the seat had sent a key or
    // button press of that serial to that very client (checked when it was named).
    std::optional<uint32_t> serial;
    bool serial_is_its_own_press = false;
    std::chrono::steady_clock::time_point created;
    // Made by the compositor, not asked for by a client.
    bool minted = false;
};

class ActivationTokens {
public:
    // Tokens that nobody used are forgotten a minute after they were made, and the table
    // holds at most this many (the oldest go first), so that a client asking for tokens
    // without end cannot fill the compositor's memory. How long a token may grant focus is
    // the compositor's rule, and far shorter.
    static constexpr std::chrono::seconds forgotten_after{60};
    static constexpr std::size_t most = 256;

    // Keeps the data under a new token, made as random_activation_token does, and gives the
    // token; the data's creation time is the "now" for forgetting old ones.
    std::string insert(ActivationToken data);
    // The token's data, taken out of the table: a token is good for one activation.
    std::optional<ActivationToken> take(const std::string& token);
    void erase_if(const std::function<bool(const ActivationToken&)>& unwanted);
    std::size_t size() const { return tokens_.size(); }

private:
    std::map<std::string, ActivationToken> tokens_;
};

// The display's table.
ActivationTokens& activation_tokens(Display& display);

// 32 characters, each drawn at random from A-Z, a-z and 0-9.
std::string random_activation_token();

}  // namespace velmora::wayland
