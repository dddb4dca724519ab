#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "test_server.hpp"

namespace velmora::wayland {
namespace {

using testing::Listed;
using testing::listed_globals;
using testing::TestServer;

const std::vector<std::pair<std::string, int>> desktop_globals = {
    {"wp_viewporter", 1},
    {"wp_presentation", 2},
    {"wp_fractional_scale_manager_v1", 1},
    {"wp_single_pixel_buffer_manager_v1", 1},
    {"wp_content_type_manager_v1", 1},
    {"zwp_idle_inhibit_manager_v1", 1},
    {"zxdg_exporter_v1", 1},
    {"zxdg_exporter_v2", 1},
    {"ext_output_image_capture_source_manager_v1", 1},
    {"ext_image_copy_capture_manager_v1", 1},
    {"zwlr_screencopy_manager_v1", 3},
    {"velmora_anchor_manager_v1", 1},
    {"wl_data_device_manager", 3},
    {"zwp_primary_selection_device_manager_v1", 1},
    {"ext_data_control_manager_v1", 1},
    {"zwlr_data_control_manager_v1", 2},
    {"wp_security_context_manager_v1", 1},
    {"wl_seat", 9},
    {"zxdg_output_manager_v1", 3},
    {"wl_output", 4},
    {"wl_compositor", 5},
    {"wl_subcompositor", 1},
    {"xdg_wm_base", 6},
    {"xdg_activation_v1", 1},
    {"zxdg_decoration_manager_v1", 1},
    {"org_kde_kwin_server_decoration_manager", 1},
    {"zwp_keyboard_shortcuts_inhibit_manager_v1", 1},
    {"wl_shm", 2},
    {"wp_cursor_shape_manager_v1", 2},
};

const std::set<std::string> privileged = {"ext_output_image_capture_source_manager_v1",
                                          "ext_image_copy_capture_manager_v1", "zwlr_screencopy_manager_v1",
                                          "ext_data_control_manager_v1",
                                          "zwlr_data_control_manager_v1",
                                          "wp_security_context_manager_v1"};

OutputDescription test_output() {
    return OutputDescription{.name = "Virtual-1", .description = "a test display", .width = 1280,
                             .height = 800, .refresh_mhz = 60000};
}

std::vector<std::pair<std::string, int>> interfaces_of(const std::vector<Listed>& listed) {
    std::vector<std::pair<std::string, int>> out;
    for (const Listed& one : listed) out.emplace_back(one.interface, one.version);
    return out;
}

class DesktopGlobals : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = create_globals(server.display(), SeatSettings{}, {test_output()}, std::nullopt);
        ASSERT_TRUE(made.ok()) << made.error();
        globals.emplace(std::move(made).value());
        server.start();
    }
    // The loop stops before the globals go.
    void TearDown() override { server.stop(); }

    TestServer server;
    std::optional<Globals> globals;
};

TEST_F(DesktopGlobals, AnAppClientListsEveryGlobalInCreationOrder) {
    std::string report = server.wayland_info();
    auto listed = listed_globals(report);
    EXPECT_EQ(interfaces_of(listed), desktop_globals) << report;
    for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].name, static_cast<int>(i + 1));
}

TEST_F(DesktopGlobals, SeatShmAndPresentationAnnounceTheirFixedSettings) {
    std::string report = server.wayland_info();
    for (const char* line : {"\tname: velmora\n", "\tcapabilities: pointer keyboard\n",
                             "\tkeyboard repeat rate: 25\n", "\tkeyboard repeat delay: 200\n",
                             "\tpresentation clock id: 1 (CLOCK_MONOTONIC)\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    // Exactly the two formats every compositor accepts.
    std::string formats = report.substr(report.find("formats (fourcc):"));
    formats = formats.substr(0, formats.find("interface:"));
    EXPECT_EQ(std::count(formats.begin(), formats.end(), '='), 2) << formats;
    EXPECT_NE(formats.find(" 0 = 'AR24'"), std::string::npos) << formats;
    EXPECT_NE(formats.find(" 1 = 'XR24'"), std::string::npos) << formats;
}

TEST_F(DesktopGlobals, PrivilegedGlobalsAreHiddenFromSandboxedClientsOnly) {
    struct Case {
        const char* who;
        ClientState record;
        bool sees_privileged;
    };
    const Case cases[] = {
        {"an app client", ClientState{Owner{.pid = 10}, false}, true},
        {"the chrome", ClientState{std::nullopt, true}, true},
        {"a sandbox without metadata", ClientState{Owner{.pid = 11, .sandbox = Sandbox{}}, false}, false},
        {"a named sandbox",
         ClientState{Owner{.pid = 12, .sandbox = Sandbox{"flatpak", "org.example.App", "7"}}, false},
         false},
    };
    for (const Case& c : cases) {
        server.admit_as(c.record);
        auto listed = interfaces_of(listed_globals(server.wayland_info()));
        auto expected = desktop_globals;
        if (!c.sees_privileged)
            std::erase_if(expected, [](const auto& global) { return privileged.contains(global.first); });
        EXPECT_EQ(listed, expected) << c.who;
    }
}

TEST(Dmabuf, TheGlobalFollowsTheOutputsWhenARendererExists) {
    TestServer server;
    DmabufSettings dmabuf{.version = 3, .formats = {{0x34325241, 0}, {0x34325258, 0}}};
    auto made = create_globals(server.display(), SeatSettings{}, {test_output()}, dmabuf);
    ASSERT_TRUE(made.ok());
    server.start();
    std::string report = server.wayland_info();
    auto listed = interfaces_of(listed_globals(report));
    auto expected = desktop_globals;
    expected.insert(expected.begin() + 20, {"zwp_linux_dmabuf_v1", 3});
    EXPECT_EQ(listed, expected) << report;
}

}  // namespace
}  // namespace velmora::wayland
