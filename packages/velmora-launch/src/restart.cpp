#include "velmora/launch/restart.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <map>

#include "velmora/sys_error.hpp"

namespace velmora::launch {
namespace {

std::optional<std::string> cleared(std::initializer_list<const std::string*> paths) {
    for (const std::string* path : paths) {
        if (::unlink(path->c_str()) == 0 || errno == ENOENT) continue;
        return shown(*path) + " is what the last desktop left behind and it cannot be taken away (" +
               std::string(SysError::last().kind_name()) + "), so there is nowhere to start another one";
    }
    return std::nullopt;
}

}  // namespace

std::string_view name_of(Started thing) {
    switch (thing) {
    case Started::Engine:
        return "engine";
    case Started::Compositor:
        return "compositor";
    case Started::Desktop:
        break;
    }
    return "desktop";
}

std::string Next::text() const {
    const std::string thing_name(name_of(thing));
    if (give_up)
        return std::to_string(number) + " " + thing_name + "s in a row have failed, so this one is not being started again.";
    return "starting the " + thing_name + " again in " + std::to_string(delay.count() / 1000) +
           "s \u2014 that is failure " + std::to_string(number) + " of " + std::to_string(in_a_row) + " in a row.";
}

Outcome keep_the_parts_up(const Policy& policy, const Loop& loop) {
    std::map<Started, std::uint32_t> counts;
    for (;;) {
        auto ran = loop.run();
        if (!ran) return {Outcome::Kind::Ended};
        if (loop.stop_asked()) return {Outcome::Kind::Stopped};
        const std::uint32_t count = counts[ran->thing] + 1;
        const std::uint32_t number = ran->lasted >= policy.healthy ? 1 : count;
        Next next{.give_up = number >= policy.in_a_row, .number = number, .in_a_row = policy.in_a_row, .thing = ran->thing};
        if (!next.give_up) {
            const unsigned exponent = std::min<std::uint32_t>(number - 1, 31);
            const auto base = policy.base.count();
            const long long most = std::chrono::milliseconds::max().count();
            const long long product = base > (most >> exponent) ? most : base << exponent;
            next.delay = std::min(std::chrono::milliseconds(product), policy.cap);
        }
        loop.report(next);
        if (next.give_up) return {Outcome::Kind::GaveUp, number, ran->thing};
        counts[ran->thing] = number;
        loop.wait(next.delay);
        if (loop.stop_asked()) return {Outcome::Kind::Stopped};
    }
}

std::optional<Started> restarts(const Exit& exit, std::string_view platform) {
    if (exit.name == "compositor") return exit.clean() ? std::nullopt : std::optional(Started::Compositor);
    if (exit.name == "engine") {
        if (platform == "drm" || !exit.clean()) return Started::Engine;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> clear_the_last_one(const Runtime& runtime) {
    return cleared({&runtime.chrome_socket, &runtime.session, &runtime.broker, &runtime.command_socket,
                    &runtime.launches});
}

std::optional<std::string> clear_the_last_engine(const Runtime& runtime) {
    return cleared({&runtime.broker, &runtime.command_socket});
}

std::optional<std::string> clear_the_last_compositor(const Runtime& runtime) {
    return cleared({&runtime.chrome_socket, &runtime.session});
}

void wait_or_notice_a_stop(std::chrono::milliseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until && !interrupted()) {
        timespec left{0, 100 * 1000000};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

}  // namespace velmora::launch
