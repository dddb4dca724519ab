// Windows and popups of the desktop model: ids, what is told before and after a window is
// announced, and what closing one tells.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host_lines.hpp"
#include "velmora/host/host.hpp"

namespace {

using velmora::host::Host;
using velmora::host::Mapped;
using velmora::host::Messages;
using velmora::host::testing::an_owner;
using velmora::host::testing::lines;
using Lines = std::vector<std::string>;

const std::string owner_json = R"("owner":{"pid":4242,"uid":1000,"gid":1000,"pidfd_inode":null,"sandbox":null})";

std::string appeared(const std::string& id, const std::string& rest) {
    return R"({"type":"app_appeared","app_id":")" + id + R"(",)" + rest;
}

// A window announced at 800x600, drawing its own frame.
std::string shown_window(Host& host) {
    auto id = host.app_created(an_owner());
    host.app_mapped(id, Mapped{.size = {800, 600}, .client_frame = true});
    return id;
}

// Steps: "window", "map <id>", "popup <parent>", "close <id>". Windows and popups give their
// id, a refused popup gives "refused", the rest give nothing.
Lines ids_given(const std::vector<std::string>& steps) {
    Host host;
    Lines given;
    for (const auto& step : steps) {
        std::istringstream words(step);
        std::string verb, id;
        words >> verb >> id;
        if (verb == "window") {
            given.push_back(host.app_created(an_owner()));
        } else if (verb == "map") {
            host.app_mapped(id, Mapped{.size = {640, 480}});
        } else if (verb == "popup") {
            auto popup = host.popup_placed(id, false, 0, 0, 100, 50);
            given.push_back(popup ? popup->id : "refused");
        } else if (verb == "close") {
            host.app_closed(id);
        }
    }
    return given;
}

TEST(HostIds, WindowsAndPopupsShareOneCounterAndRefusalsTakeNoNumber) {
    struct Case {
        std::vector<std::string> steps;
        Lines ids;
    };
    const std::vector<Case> cases = {
        {{"window", "map app-1", "popup app-1", "window"}, {"app-1", "app-2", "app-3"}},
        {{"window", "popup app-1", "window"}, {"app-1", "refused", "app-2"}},
        {{"popup app-9", "window"}, {"refused", "app-1"}},
        {{"window", "map app-1", "popup app-1", "popup app-2"}, {"app-1", "app-2", "app-3"}},
        {{"window", "close app-1", "window"}, {"app-1", "app-2"}},
        {{"window", "map app-1", "popup app-1", "close app-2", "popup app-2", "window"},
         {"app-1", "app-2", "refused", "app-3"}},
    };
    for (const auto& c : cases) {
        std::string script;
        for (const auto& step : c.steps) script += step + "; ";
        EXPECT_EQ(ids_given(c.steps), c.ids) << script;
    }
}

TEST(HostWindows, WhatIsSetBeforeTheMappingIsFoldedIntoTheAnnouncementInItsOrder) {
    Host host;
    const auto id = host.app_created(an_owner());
    const std::vector<Messages> quiet = {
        host.app_titled(id, "Notes"),
        host.app_desktop_id(id, "org.example.Notes"),
        host.app_anchored(id, "anchor-1"),
        host.app_inhibits_shortcuts(id, true),
        host.app_urgent(id),
        host.app_transient_for(id, "app-9"),
        host.app_max_size(id, 1600, 1200),
        host.app_min_size(id, 400, 300),
        host.app_resized(id, 10, 10),
    };
    for (const auto& messages : quiet) EXPECT_TRUE(messages.empty()) << lines(messages).front();
    EXPECT_TRUE(host.sync_frame(id));
    EXPECT_TRUE(host.sync_frame(id));

    EXPECT_EQ(lines(host.app_mapped(id, Mapped{.size = {800, 600}, .client_frame = true})),
              (Lines{
                  appeared(id, R"("title":"Notes","desktop_id":"org.example.Notes","size":[800.0,600.0],)"
                               R"("dialog":false,"client_frame":true,)" +
                                   owner_json + R"(,"frame":2})"),
                  R"({"type":"app_min_size","app_id":"app-1","size":[400.0,300.0]})",
                  R"({"type":"app_max_size","app_id":"app-1","size":[1600.0,1200.0]})",
                  R"({"type":"app_transient_for","app_id":"app-1","transient_for":"app-9"})",
                  R"({"type":"app_urgent","app_id":"app-1","urgent":true})",
                  R"({"type":"app_inhibits_shortcuts","app_id":"app-1","inhibits":true})",
                  R"({"type":"app_anchored","app_id":"app-1","anchor":"anchor-1"})",
              }));
}

TEST(HostWindows, APlainWindowIsAnnouncedAloneAndOnlyOnce) {
    Host host;
    const auto id = host.app_created(an_owner());
    EXPECT_EQ(lines(host.app_mapped(id, Mapped{.size = {800, 600}})),
              Lines{appeared(id, R"("title":null,"desktop_id":null,"size":[800.0,600.0],"dialog":false,)"
                                 R"("client_frame":false,)" +
                                     owner_json + "}")});
    EXPECT_TRUE(host.app_mapped(id, Mapped{.size = {10, 10}, .dialog = true, .client_frame = true}).empty());
    // The first mapping stands: its size and flags are what a new page hears.
    EXPECT_EQ(lines(host.open_apps()).front(),
              appeared(id, R"("title":null,"desktop_id":null,"size":[800.0,600.0],"dialog":false,)"
                           R"("client_frame":false,)" +
                               owner_json + "}"));
}

TEST(HostWindows, AWindowFixedInOneDimensionIsADialog) {
    struct Case {
        velmora::host::Pair min, max;
        bool has_parent;
        bool dialog;
    };
    const std::vector<Case> cases = {
        {{400, 300}, {400, 0}, false, true},                                        // fixed width
        {{400, 300}, {800, 300}, false, true},                                      // fixed height
        {{400, 300}, {400, 300}, false, true}, {{0, 300}, {0, 300}, false, false},  // no minimum width
        {{400, 0}, {400, 0}, false, false},    {{400, 300}, {800, 600}, false, false}, {{0, 0}, {0, 0}, true, true},
    };
    for (const auto& c : cases) {
        Host host;
        const auto id = host.app_created(an_owner());
        host.app_min_size(id, c.min[0], c.min[1]);
        host.app_max_size(id, c.max[0], c.max[1]);
        const auto told = host.app_mapped(id, Mapped{.size = {500, 400}, .dialog = c.has_parent});
        const auto& appeared = std::get<velmora::protocol::HostMessage::AppAppeared>(told.front());
        EXPECT_EQ(appeared.dialog, c.dialog) << "min " << c.min[0] << "x" << c.min[1] << ", max " << c.max[0] << "x"
                                             << c.max[1] << ", parent " << c.has_parent;
    }
}

TEST(HostWindows, AnAnnouncedWindowIsToldEachRealChangeOnce) {
    struct Case {
        std::string what;
        std::function<Messages(Host&, const std::string&)> change;
        Lines first;  // the second, identical change tells nothing
    };
    const std::vector<Case> cases = {
        {"title",
         [](Host& h, const std::string& id) { return h.app_titled(id, "Notes"); },
         {R"({"type":"app_titled","app_id":"app-1","title":"Notes"})"}},
        {"desktop id",
         [](Host& h, const std::string& id) { return h.app_desktop_id(id, "org.example.Notes"); },
         {R"({"type":"app_desktop_id","app_id":"app-1","desktop_id":"org.example.Notes"})"}},
        {"parent",
         [](Host& h, const std::string& id) { return h.app_transient_for(id, "app-7"); },
         {R"({"type":"app_transient_for","app_id":"app-1","transient_for":"app-7"})"}},
        {"anchor",
         [](Host& h, const std::string& id) { return h.app_anchored(id, "a"); },
         {R"({"type":"app_anchored","app_id":"app-1","anchor":"a"})"}},
        {"size",
         [](Host& h, const std::string& id) { return h.app_resized(id, 1024, 768); },
         {R"({"type":"app_resized","app_id":"app-1","size":[1024.0,768.0]})"}},
        {"minimum",
         [](Host& h, const std::string& id) { return h.app_min_size(id, 200, 0); },
         {R"({"type":"app_min_size","app_id":"app-1","size":[200.0,0.0]})"}},
        {"maximum",
         [](Host& h, const std::string& id) { return h.app_max_size(id, 0, 900); },
         {R"({"type":"app_max_size","app_id":"app-1","size":[0.0,900.0]})"}},
        {"inhibitor",
         [](Host& h, const std::string& id) { return h.app_inhibits_shortcuts(id, true); },
         {R"({"type":"app_inhibits_shortcuts","app_id":"app-1","inhibits":true})"}},
        {"urgency",
         [](Host& h, const std::string& id) { return h.app_urgent(id); },
         {R"({"type":"app_urgent","app_id":"app-1","urgent":true})"}},
        // Values equal to the ones a new window starts with are no change.
        {"no title", [](Host& h, const std::string& id) { return h.app_titled(id, std::nullopt); }, {}},
        {"no parent", [](Host& h, const std::string& id) { return h.app_transient_for(id, std::nullopt); }, {}},
        {"no minimum", [](Host& h, const std::string& id) { return h.app_min_size(id, 0, 0); }, {}},
        {"mapped size", [](Host& h, const std::string& id) { return h.app_resized(id, 800, 600); }, {}},
        {"no inhibitor", [](Host& h, const std::string& id) { return h.app_inhibits_shortcuts(id, false); }, {}},
    };
    for (const auto& c : cases) {
        Host host;
        const auto id = shown_window(host);
        EXPECT_EQ(lines(c.change(host, id)), c.first) << c.what;
        EXPECT_TRUE(c.change(host, id).empty()) << c.what;
    }
}

TEST(HostWindows, ANotANumberSizeIsAChangeEveryTime) {
    Host host;
    const auto id = shown_window(host);
    const Lines told = {R"({"type":"app_resized","app_id":"app-1","size":[null,600.0]})"};
    EXPECT_EQ(lines(host.app_resized(id, std::nan(""), 600)), told);
    EXPECT_EQ(lines(host.app_resized(id, std::nan(""), 600)), told);
}

TEST(HostWindows, AnIdThatNamesNothingChangesNothing) {
    Host host;
    const auto id = shown_window(host);
    const std::string gone = "app-7";
    const std::vector<Messages> told = {
        host.app_mapped(gone, Mapped{.size = {1, 1}}),
        host.app_titled(gone, "x"),
        host.app_desktop_id(gone, "x"),
        host.app_transient_for(gone, id),
        host.app_anchored(gone, "x"),
        host.app_resized(gone, 1, 1),
        host.app_min_size(gone, 1, 1),
        host.app_max_size(gone, 1, 1),
        host.app_inhibits_shortcuts(gone, true),
        host.app_urgent(gone),
        host.focus_requested(gone),
        host.popup_moved(gone, 1, 1, 1, 1),
        host.app_closed(gone),
    };
    for (const auto& messages : told) EXPECT_TRUE(messages.empty()) << lines(messages).front();
    EXPECT_FALSE(host.sync_frame(gone));
    EXPECT_FALSE(host.popup_placed(gone, false, 0, 0, 1, 1));
    // And the window that is there was not touched.
    EXPECT_EQ(lines(host.open_apps()).size(), 2u);
}

TEST(HostWindows, AWindowAppearsChangesAndCloses) {
    Host host;
    Lines told;
    auto keep = [&](const Messages& messages) {
        for (auto& line : lines(messages)) told.push_back(line);
    };
    const auto id = host.app_created(an_owner());
    keep(host.app_titled(id, "Draft"));
    keep(host.app_mapped(id, Mapped{.size = {640, 480}}));
    keep(host.app_titled(id, "Draft, saved"));
    keep(host.app_resized(id, 1280, 720));
    keep(host.app_resized(id, 1280, 720));
    keep(host.app_closed(id));
    keep(host.app_closed(id));
    EXPECT_EQ(told, (Lines{
                        appeared(id, R"("title":"Draft","desktop_id":null,"size":[640.0,480.0],"dialog":false,)"
                                     R"("client_frame":false,)" +
                                         owner_json + "}"),
                        R"({"type":"app_titled","app_id":"app-1","title":"Draft, saved"})",
                        R"({"type":"app_resized","app_id":"app-1","size":[1280.0,720.0]})",
                        R"({"type":"app_closed","app_id":"app-1"})",
                    }));
}

TEST(HostWindows, AWindowNeverAnnouncedClosesWithoutAWord) {
    Host host;
    const auto id = host.app_created(an_owner());
    host.app_titled(id, "Splash");
    EXPECT_TRUE(host.app_closed(id).empty());
    EXPECT_TRUE(host.app_titled(id, "again").empty());
}

TEST(HostWindows, ClosingAWindowPassesItsDialogsToItsOwnParentOldestFirst) {
    Host host;
    const auto root = shown_window(host);    // app-1
    const auto middle = shown_window(host);  // app-2
    host.app_transient_for(middle, root);
    const auto hidden = host.app_created(an_owner());  // app-3, never mapped
    host.app_transient_for(hidden, middle);
    const auto older = shown_window(host);  // app-4
    const auto newer = shown_window(host);  // app-5
    // Told in creation order whatever order they became dialogs in.
    host.app_transient_for(newer, middle);
    host.app_transient_for(older, middle);
    const std::string middles = "wayland:" + host.exports.export_window(middle);
    const std::string roots = "wayland:" + host.exports.export_window(root);

    EXPECT_EQ(lines(host.app_closed(middle)),
              (Lines{
                  R"({"type":"app_closed","app_id":"app-2"})",
                  R"({"type":"app_transient_for","app_id":"app-4","transient_for":"app-1"})",
                  R"({"type":"app_transient_for","app_id":"app-5","transient_for":"app-1"})",
              }));
    EXPECT_EQ(host.exports.parent_window_app(middles), std::nullopt);
    EXPECT_EQ(host.exports.parent_window_app(roots), root);
    // The unannounced dialog moved too; it says so when it is announced.
    EXPECT_EQ(lines(host.app_mapped(hidden, Mapped{.size = {300, 200}})).back(),
              R"({"type":"app_transient_for","app_id":"app-3","transient_for":"app-1"})");

    // A window without a parent leaves its dialogs with none.
    EXPECT_EQ(lines(host.app_closed(root)), (Lines{
                                                R"({"type":"app_closed","app_id":"app-1"})",
                                                R"({"type":"app_transient_for","app_id":"app-3","transient_for":null})",
                                                R"({"type":"app_transient_for","app_id":"app-4","transient_for":null})",
                                                R"({"type":"app_transient_for","app_id":"app-5","transient_for":null})",
                                            }));
}

TEST(HostPopups, APopupIsToldAtEveryPlacementWithItsFrames) {
    Host host;
    const auto parent = shown_window(host);
    auto popup = host.popup_placed(parent, true, 12, 30, 200, 150);
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->id, "app-2");
    EXPECT_EQ(velmora::json::to_string(popup->message),
              R"({"type":"popup_placed","app_id":"app-2","parent":"app-1","position":[12.0,30.0],"size":[200.0,150.0],)"
              R"("grab":true})");

    EXPECT_TRUE(host.popup_moved(popup->id, 12, 30, 200, 150).empty());
    EXPECT_TRUE(host.sync_frame(popup->id));
    // The grab and the frame count stay as they were.
    EXPECT_EQ(lines(host.popup_moved(popup->id, 12, 30, 220, 150)),
              Lines{R"({"type":"popup_placed","app_id":"app-2","parent":"app-1","position":[12.0,30.0],)"
                    R"("size":[220.0,150.0],"grab":true,"frames":[{"app_id":"app-2","frame":1}]})"});
    EXPECT_EQ(lines(host.popup_moved(popup->id, 0, 30, 220, 150)).size(), 1u);

    // A popup on a popup.
    auto child = host.popup_placed(popup->id, false, 5, 5, 50, 50);
    ASSERT_TRUE(child);
    EXPECT_EQ(std::get<velmora::protocol::HostMessage::PopupPlaced>(child->message).parent, "app-2");

    EXPECT_EQ(lines(host.app_closed(popup->id)), Lines{R"({"type":"app_closed","app_id":"app-2"})"});
    EXPECT_TRUE(host.popup_moved(popup->id, 1, 1, 1, 1).empty());
    EXPECT_FALSE(host.sync_frame(popup->id));
}

}  // namespace
