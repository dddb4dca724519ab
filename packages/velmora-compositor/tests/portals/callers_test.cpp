// Who may wait on the portal: each caller's share of waiting calls, the front end's
// applications apart, the portal's share in all, and callers that leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/compositor/portals/callers.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {
namespace {

using Tickets = std::vector<Callers::Ticket>;

std::string handle(const std::string& application, int token) {
    return "/org/freedesktop/portal/desktop/request/" + application + "/t" + std::to_string(token);
}

// Admits calls until one is refused; how many were admitted (the tickets stay held).
std::size_t admitted(Callers& callers, Tickets& held, const std::string& sender, const std::string& application) {
    for (int token = 0;; ++token) {
        auto ticket = callers.admit(sender, handle(application, token));
        if (!ticket) return static_cast<std::size_t>(token);
        held.push_back(std::move(*ticket));
    }
}

TEST(PortalCallers, EachCallerHasItsShareAndTheFrontEndsApplicationsTheirOwn) {
    Callers callers;
    callers.front_end(":1.7");
    Tickets held;
    // A caller of its own is one caller whatever its handles name.
    EXPECT_EQ(admitted(callers, held, ":1.20", "1_30"), caller_calls_limit);
    EXPECT_FALSE(callers.admit(":1.20", handle("1_31", 0)));
    // Behind the front end, each application waits apart.
    EXPECT_EQ(admitted(callers, held, ":1.7", "1_30"), caller_calls_limit);
    EXPECT_EQ(admitted(callers, held, ":1.7", "1_31"), caller_calls_limit);
    // A call that ends lets its caller's next one in.
    held.erase(held.begin());
    EXPECT_TRUE(callers.admit(":1.20", handle("1_30", 9)));
}

TEST(PortalCallers, ThePortalWaitsOnABoundedNumberOfCallsInAll) {
    Callers callers;
    Tickets held;
    std::size_t in_all = 0;
    for (int sender = 0; in_all < waiting_calls_limit + 1; ++sender) {
        const std::size_t got = admitted(callers, held, ":1." + std::to_string(sender), "");
        in_all += got;
        if (got < caller_calls_limit) break;
    }
    EXPECT_EQ(in_all, waiting_calls_limit);
    EXPECT_FALSE(callers.admit(":2.1", handle("", 0)));
    EXPECT_FALSE(callers.none_waiting());
    held.clear();
    EXPECT_TRUE(callers.none_waiting());
}

TEST(PortalCallers, ACallerThatLeavesAbandonsItsCallsAndOnlyItsOwn) {
    Callers callers;
    auto gone = callers.admit(":1.20", "/r/a");
    auto stays = callers.admit(":1.21", "/r/b");
    // Another caller naming the same handle has a call of its own.
    auto same_handle = callers.admit(":1.21", "/r/a");
    ASSERT_TRUE(gone && stays && same_handle);
    EXPECT_FALSE(callers.abandoned(":1.20", "/r/a"));
    EXPECT_EQ(callers.left(":1.20"), std::vector<std::string>{"/r/a"});
    EXPECT_TRUE(callers.abandoned(":1.20", "/r/a"));
    EXPECT_FALSE(callers.abandoned(":1.21", "/r/a"));
    EXPECT_FALSE(callers.abandoned(":1.21", "/r/b"));
    EXPECT_TRUE(callers.left(":1.22").empty());
}

// A caller that calls on and on is told of once when its refusals begin, and once, with their
// count, when it has room again.
TEST(PortalCallers, RefusalsInARowAreLoggedOnceAndCountedWhenTheyEnd) {
    constexpr const char* refusing = "a caller waits on as many portal calls as it may; the next is refused";
    constexpr const char* counted = "a caller's portal calls were refused while it waited on as many as it may";
    log::Capture capture;
    const auto said = [&](const char* message) {
        std::vector<log::Captured> out;
        for (const auto& event : capture.events())
            if (event.message == message) out.push_back(event);
        return out;
    };
    Callers callers;
    Tickets held;
    for (int token = 0; token < 200; ++token)
        if (auto ticket = callers.admit(":1.20", handle("1_20", token), 77)) held.push_back(std::move(*ticket));
    ASSERT_EQ(held.size(), caller_calls_limit);
    ASSERT_EQ(said(refusing).size(), 1u);
    EXPECT_EQ(said(refusing)[0].level, log::Level::Warn);
    EXPECT_TRUE(said(counted).empty());

    // A call that ends gives room: the burst is counted, once.
    held.pop_back();
    ASSERT_EQ(said(counted).size(), 1u);
    EXPECT_EQ(said(counted)[0].fields,
              (std::vector{log::Field::text("caller", "pid 77"), log::Field::plain("refused", std::size_t{196})}));
    held.pop_back();
    EXPECT_EQ(said(counted).size(), 1u);

    // A single refusal says no more than itself; the next burst is told of again.
    for (int token = 0; token < 3; ++token)
        if (auto ticket = callers.admit(":1.20", handle("1_20", 300 + token), 77)) held.push_back(std::move(*ticket));
    held.clear();
    EXPECT_EQ(said(refusing).size(), 2u);
    EXPECT_EQ(said(counted).size(), 1u);

    // Refused while the portal as a whole is full, a caller has room once any call ends.
    for (int sender = 0; held.size() < waiting_calls_limit; ++sender)
        admitted(callers, held, ":1." + std::to_string(100 + sender), "");
    for (int token = 0; token < 5; ++token) EXPECT_FALSE(callers.admit(":2.1", handle("", token)));
    held.pop_back();
    ASSERT_EQ(said(counted).size(), 2u);
    EXPECT_EQ(said(counted)[1].fields,
              (std::vector{log::Field::text("caller", ":2.1"), log::Field::plain("refused", std::size_t{5})}));
}

}  // namespace
}  // namespace velmora::compositor::portals
