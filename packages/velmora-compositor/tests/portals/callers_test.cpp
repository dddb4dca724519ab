// Who may wait on the portal: each caller's share of waiting calls, the front end's
// applications apart, the portal's share in all, and callers that leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/compositor/portals/callers.hpp"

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
    ASSERT_TRUE(gone && stays);
    EXPECT_FALSE(callers.abandoned("/r/a"));
    EXPECT_EQ(callers.left(":1.20"), std::vector<std::string>{"/r/a"});
    EXPECT_TRUE(callers.abandoned("/r/a"));
    EXPECT_FALSE(callers.abandoned("/r/b"));
    EXPECT_TRUE(callers.left(":1.22").empty());
}

}  // namespace
}  // namespace velmora::compositor::portals
