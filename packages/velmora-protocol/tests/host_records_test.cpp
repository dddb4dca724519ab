// Records compared and logged as the desktop model and the log lines use them.
#include <gtest/gtest.h>

#include <string>

#include "velmora/protocol/debug_text.hpp"
#include "velmora/protocol/host_message_json.hpp"

namespace {

using namespace velmora::protocol;

// Builds a new value on each call. It holds two pending requests and one running screen cast of
// one monitor. The first request is a print dialog with one printer whose initial copies is 1. The
// second is a screenshot that lists two windows. Every variant below starts from a copy equal to
// sent.
HostMessage::PortalRequests portal_state() {
    return HostMessage::PortalRequests{
        .items = {PortalRequest{.id = 1,
                                .app_id = "org.a",
                                .kind = PortalKind::Print{{.title = "Print",
                                                           .printers = {Printer{.name = "office",
                                                                                .initial = PrintOptions{.copies = 1}}},
                                                           .home = "/home/u",
                                                           .pdf = Printer{.name = "pdf"}}}},
                  PortalRequest{.id = 2,
                                .app_id = "org.a",
                                .kind = PortalKind::Screenshot{{.frame = "data:",
                                                                .width = 10,
                                                                .height = 10,
                                                                .windows = {ShotWindow{"app-1", "Notes", "n"},
                                                                            ShotWindow{"app-2", "Mail", "m"}}}}}},
        .capturing = {Capturing{3, "org.b", CapturingKind::ScreenCast{{Captured::Monitor{"DP-1"}}}}},
    };
}

// The desktop model resends the dialogs only when a copy of what it sent last differs.
TEST(HostRecords, PortalStateComparesFieldByField) {
    const auto sent = portal_state();
    // Two separately built values must compare equal, so equality goes by contents, not by
    // identity.
    EXPECT_EQ(portal_state(), sent);

    auto copies = portal_state();
    std::get<PortalKind::Print>(copies.items[0].kind).body.printers[0].initial.copies = 2;
    auto title = portal_state();
    std::get<PortalKind::Screenshot>(title.items[1].kind).body.windows[1].title = "Mail (2)";
    auto order = portal_state();
    // The same two items in reverse order: the comparison must take item order into account.
    std::swap(order.items[0], order.items[1]);
    auto capture = portal_state();
    std::get<CapturingKind::ScreenCast>(capture.capturing[0].kind).sources[0] = Captured::Monitor{"DP-2"};
    auto parent = portal_state();
    // portal_state leaves parent_app_id at its default, so any value set here must count as a
    // difference.
    parent.items[0].parent_app_id = "app-1";
    auto same_desk_other_kind = portal_state();
    // The body is copied unchanged from the screenshot item, so only the alternative held by the
    // kind differs.
    same_desk_other_kind.items[1].kind =
        PortalKind::PickColor{std::get<PortalKind::Screenshot>(sent.items[1].kind).body};
    // Each of the six copies differs from sent in one spot only, and each must compare unequal.
    for (const auto* changed : {&copies, &title, &order, &capture, &parent, &same_desk_other_kind})
        EXPECT_NE(*changed, sent);
}

TEST(HostRecords, LoggedRecordsNameTheirFields) {
    // A unit variant is written as its bare name. An absent optional is written as None and a
    // present one as Some with the quoted text. A record lists every field in order, set or not.
    EXPECT_EQ(debug_text(WindowRequest{WindowRequest::Maximize{}}), "Maximize");
    EXPECT_EQ(debug_text(WindowRequest{WindowRequest::Fullscreen{}}), "Fullscreen { display: None }");
    EXPECT_EQ(debug_text(WindowRequest{WindowRequest::Fullscreen{"HDMI-A-1"}}),
              R"(Fullscreen { display: Some("HDMI-A-1") })");
    EXPECT_EQ(debug_text(Sandbox{.engine = "flatpak"}),
              R"(Sandbox { engine: Some("flatpak"), app_id: None, instance_id: None })");
    EXPECT_EQ(debug_text(Sandbox{.engine = "flatpak", .app_id = "org.example.Notes", .instance_id = "12"}),
              R"(Sandbox { engine: Some("flatpak"), app_id: Some("org.example.Notes"), instance_id: Some("12") })");
}

}  // namespace
