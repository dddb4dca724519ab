#pragma once
// The event loop's side of shots, faked: a loop of its own reads the shot requests and answers
// desk shots with a desk of known pixels (or a failure text) and window shots from a table.
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/host/codecs/screenshot.hpp"

namespace velmora::compositor::testing {

// width x height pixels, each blue, green, red, alpha from `pixel`(x, y).
template <class F>
host::screenshot::Shot painted(std::uint32_t width, std::uint32_t height, F pixel) {
    host::screenshot::Shot shot{std::string(std::size_t{width} * height * 4, '\0'), width, height};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::array<std::uint8_t, 4> bgra = pixel(x, y);
            for (std::size_t i = 0; i < 4; ++i)
                shot.pixels[(std::size_t{y} * width + x) * 4 + i] = static_cast<char>(bgra[i]);
        }
    return shot;
}

class FakeDesk {
public:
    explicit FakeDesk(casting::shots::Desk desk) : desk_(std::move(desk)) {
        auto [requests, heard] = channel<casting::Request>();
        auto [quit, quitting] = channel<int>();
        casting_.emplace(std::move(requests), casting::first_cast_ids());
        quit_.emplace(std::move(quit));
        thread_ = std::thread([this, heard = std::move(heard), quitting = std::move(quitting)]() mutable {
            auto loop = EventLoop::create();
            auto served = loop->insert_channel<casting::Request>(
                std::move(heard), [this](ChannelEvent<casting::Request> event) -> Handled {
                    if (auto* request = std::get_if<casting::Request>(&event)) answer(std::move(*request));
                    return Unit{};
                });
            auto stopping = loop->insert_channel<int>(std::move(quitting), [&loop](ChannelEvent<int>) -> Handled {
                loop->stop();
                return Unit{};
            });
            (void)loop->run([] {});
        });
    }
    ~FakeDesk() {
        quit_->send(0);
        thread_.join();
    }

    std::shared_ptr<const casting::Casting> casting() const { return std::make_shared<const casting::Casting>(*casting_); }
    // The text every desk shot fails with from now on.
    void fail_with(std::string why) {
        std::lock_guard hold(lock_);
        failure_ = std::move(why);
    }
    void window(std::string id, host::screenshot::Shot shot) {
        std::lock_guard hold(lock_);
        windows_[std::move(id)] = std::move(shot);
    }
    // Answers the requests that are not shots (casts, candidates), on the loop's thread.
    void also(std::function<void(casting::Request&)> handler) {
        std::lock_guard hold(lock_);
        also_ = std::move(handler);
    }
    int desk_shots() {
        std::lock_guard hold(lock_);
        return desk_shots_;
    }

private:
    void answer(casting::Request request) {
        std::lock_guard hold(lock_);
        if (auto* desk = std::get_if<casting::Request::ShootDesk>(&request.what)) {
            ++desk_shots_;
            if (failure_) return desk->reply(fail(*failure_));
            return desk->reply(desk_);
        }
        if (auto* window = std::get_if<casting::Request::ShootWindow>(&request.what)) {
            const auto found = windows_.find(window->window);
            // A closed window: its reply is dropped unanswered.
            if (found != windows_.end()) window->reply(found->second);
            return;
        }
        if (also_) also_(request);
    }

    casting::shots::Desk desk_;
    std::optional<casting::Casting> casting_;
    std::optional<Sender<int>> quit_;
    std::mutex lock_;
    std::optional<std::string> failure_;
    std::map<std::string, host::screenshot::Shot> windows_;
    std::function<void(casting::Request&)> also_;
    int desk_shots_ = 0;
    std::thread thread_;
};

}  // namespace velmora::compositor::testing
