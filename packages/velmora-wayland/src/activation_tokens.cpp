#include <algorithm>
#include <array>
#include <string_view>

#include "shell_state.hpp"
#include "velmora/random_bytes.hpp"
#include "velmora/wayland/activation.hpp"
#include "velmora/wayland/display.hpp"

namespace velmora::wayland {

std::string random_activation_token() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Bytes from 248 up are dropped, so that each character is equally likely.
    static constexpr unsigned fair_below = 256 - 256 % alphabet.size();
    std::string token;
    std::array<unsigned char, 48> bytes{};
    while (token.size() < 32) {
        random_bytes(bytes, "read /dev/urandom for an activation token");
        for (unsigned char byte : bytes)
            if (byte < fair_below && token.size() < 32) token += alphabet[byte % alphabet.size()];
    }
    return token;
}

std::string ActivationTokens::insert(ActivationToken data) {
    std::erase_if(tokens_, [&](const auto& entry) { return entry.second.created + forgotten_after <= data.created; });
    while (tokens_.size() >= most) {
        auto oldest = std::min_element(tokens_.begin(), tokens_.end(), [](const auto& a, const auto& b) {
            return a.second.created < b.second.created;
        });
        tokens_.erase(oldest);
    }
    std::string token = random_activation_token();
    tokens_.insert_or_assign(token, data);
    return token;
}

std::optional<ActivationToken> ActivationTokens::take(const std::string& token) {
    auto found = tokens_.find(token);
    if (found == tokens_.end()) return std::nullopt;
    ActivationToken data = found->second;
    tokens_.erase(found);
    return data;
}

void ActivationTokens::erase_if(const std::function<bool(const ActivationToken&)>& unwanted) {
    std::erase_if(tokens_, [&](const auto& entry) { return unwanted(entry.second); });
}

ActivationTokens& activation_tokens(Display& display) { return detail::shell_of(display.raw())->activation_tokens; }

}  // namespace velmora::wayland
