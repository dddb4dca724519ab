// The builds lacking optional entry points really lack them, and still join.
#include <algorithm>

#include "engine_fixture.hpp"

namespace velmora::stand_in {
namespace {

struct Build {
    EngineLibrary which;
    std::vector<const char*> missing;
};

const Build builds[] = {
    {EngineLibrary::Full, {}},
    {EngineLibrary::NoReportsFrames, {"velmora_engine_reports_frames"}},
    {EngineLibrary::NoImportAsync, {"velmora_surface_import_async"}},
    {EngineLibrary::NoImportShm, {"velmora_surface_import_shm"}},
    {EngineLibrary::NoSpike,
     {"velmora_engine_spike_sample_pixel", "velmora_engine_spike_sample_window_center",
      "velmora_engine_spike_find_color"}},
    {EngineLibrary::SubmitOnly,
     {"velmora_surface_submit_crop", "velmora_surface_submit_for_box",
      "velmora_surface_submit_transformed", "velmora_surface_submit_fenced"}},
    {EngineLibrary::NoClipboardItems, {"velmora_clipboard_set_items"}},
};

const char* const every_entry_point[] = {
    "velmora_engine_connect", "velmora_engine_fd", "velmora_engine_dispatch",
    "velmora_engine_destroy", "velmora_engine_reports_frames", "velmora_surface_create",
    "velmora_surface_destroy", "velmora_surface_import", "velmora_surface_import_async",
    "velmora_surface_import_shm", "velmora_surface_submit", "velmora_surface_submit_crop",
    "velmora_surface_submit_for_box", "velmora_surface_submit_transformed",
    "velmora_surface_submit_fenced", "velmora_surface_sync", "velmora_buffer_destroy",
    "velmora_displays_configure", "velmora_pointers_configure", "velmora_clipboard_set",
    "velmora_clipboard_set_items", "velmora_display_capture_start",
    "velmora_browser_window_capture_start", "velmora_display_capture_resize",
    "velmora_display_capture_stop", "velmora_captured_frame_release",
    "velmora_engine_spike_sample_pixel", "velmora_engine_spike_sample_window_center",
    "velmora_engine_spike_find_color"};

TEST(EngineBuilds, EachBuildLacksExactlyWhatItLeavesOut) {
    for (const Build& build : builds) {
        auto path = engine_library(build.which);
        EXPECT_EQ(path.filename(), "libvelmora_engine.so");
        LoadedLibrary library(path);
        ASSERT_TRUE(library.loaded()) << path << ": " << ::dlerror();
        for (const char* name : every_entry_point) {
            bool left_out = std::find_if(build.missing.begin(), build.missing.end(), [&](const char* m) {
                                return std::string_view(m) == name;
                            }) != build.missing.end();
            EXPECT_EQ(library.raw(name) == nullptr, left_out) << path << " " << name;
        }
        // Nothing but the entry points is exported.
        EXPECT_EQ(library.raw("_ZN14velmora_engine10Connection4takeEv"), nullptr);
    }
}

class EngineWithoutFrameReports : public EngineTest {};

TEST_F(EngineWithoutFrameReports, ABuildThatDoesNotReportFramesIsToldNoFrames) {
    LoadedLibrary silent(engine_library(EngineLibrary::NoReportsFrames));
    EngineClient client(silent, broker->socket());
    ASSERT_NE(client.handle(), nullptr);
    auto connected = broker->wait_for("connected");
    ASSERT_TRUE(connected);
    EXPECT_EQ(*connected->find("reports_frames"), json::Value(false));

    std::uint32_t surface = VELMORA_ENTRY(silent, velmora_surface_create)(client.handle(), "app-1");
    VelmoraEngineImportDescriptor dmabuf{.width = 1, .height = 1, .plane_count = 1,
                                         .planes = {{3, 0, 4}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}}};
    std::uint64_t a = VELMORA_ENTRY(silent, velmora_surface_import)(client.handle(), surface, &dmabuf);
    std::uint64_t b = VELMORA_ENTRY(silent, velmora_surface_import)(client.handle(), surface, &dmabuf);
    VELMORA_ENTRY(silent, velmora_surface_submit)(client.handle(), surface, a, 0, 0, 0, 0);
    VELMORA_ENTRY(silent, velmora_surface_submit)(client.handle(), surface, b, 0, 0, 0, 0);
    // Buffers still come back; frame reports do not.
    ASSERT_TRUE(client.pump_until_called("released"));
    EXPECT_TRUE(client.recorder().named("frame_done").empty());
    EXPECT_TRUE(client.recorder().named("presented").empty());
}

}  // namespace
}  // namespace velmora::stand_in
