// Displays, clipboards, captures, imports and refusals, in both directions.
#include <unistd.h>

#include "engine_fixture.hpp"

namespace velmora::stand_in {
namespace {

class EngineDesktop : public ConnectedEngineTest {};

TEST_F(EngineDesktop, DisplaysReachTheLibraryWithOrWithoutConnectors) {
    std::vector<BrokerDisplay> displays{
        {.id = 7, .name = "XYZ Panel 1", .width = 1920, .height = 1080, .connector = "DP-1"},
        {.id = 9, .name = "", .x = 1920, .width = 2560, .height = 1440, .connector = "HDMI-A-1"},
    };
    ASSERT_TRUE(broker->send_displays(displays, true));
    ASSERT_TRUE(broker->send_displays({}, false));
    ASSERT_TRUE(client->pump_until_called("displays"));
    Call connected = client->recorder().named("connected_displays").at(0);
    EXPECT_EQ(connected.numbers, (std::vector<std::uint64_t>{7, 1920, 1080, 9, 2560, 1440}));
    EXPECT_EQ(connected.texts, (std::vector<std::string>{"XYZ Panel 1", "DP-1", "", "HDMI-A-1"}));
    EXPECT_TRUE(client->recorder().named("displays").at(0).numbers.empty());
}

TEST_F(EngineDesktop, TheLibraryTellsTheBrokerDisplaysPointersAndClipboards) {
    VelmoraEngineDisplayConfiguration configuration{
        .id = 7, .first_flag = 1, .value = {10, 20}, .second_flag = 0, .scale = 1.5,
        .x = 0, .y = 0, .width = 1280, .height = 720};
    VELMORA_ENTRY(library, velmora_displays_configure)(client->handle(), &configuration, 1);
    VELMORA_ENTRY(library, velmora_displays_configure)(client->handle(), &configuration, 0);
    VelmoraEnginePointer pointer{"Touch Pad", 7};
    VELMORA_ENTRY(library, velmora_pointers_configure)(client->handle(), &pointer, 1);
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G'};
    VelmoraEngineRawClipboardItem items[] = {
        {"text/plain;charset=utf-8", reinterpret_cast<const std::uint8_t*>("héllo"), 6},
        {"image/png", png, sizeof png}};
    VELMORA_ENTRY(library, velmora_clipboard_set_items)(client->handle(), 1, items, 2);

    // Each record once the last of its kind has come.
    auto records = [&](const char* event, std::size_t count) {
        broker->wait_for(event, [&](const json::Value&) { return broker->records(event).size() >= count; });
        return broker->records(event);
    };
    auto configured = records("displays_configured", 2);
    ASSERT_EQ(configured.size(), 2u);
    EXPECT_TRUE(configured[1].find("displays")->as_array().empty());
    const json::Value& first = configured[0].find("displays")->as_array().at(0);
    EXPECT_EQ(number_in(first, "id"), 7u);
    EXPECT_EQ(*first.find("value"), json::Value(json::Array{10, 20}));
    EXPECT_EQ(*first.find("scale"), json::Value(1.5));
    EXPECT_EQ(*first.find("rect"), json::Value(json::Array{0, 0, 1280, 720}));

    auto pointers = records("pointers_configured", 1);
    ASSERT_EQ(pointers.size(), 1u);
    const json::Value& bound = pointers[0].find("pointers")->as_array().at(0);
    EXPECT_EQ(text_in(bound, "device"), "Touch Pad");
    EXPECT_EQ(number_in(bound, "display"), 7u);

    auto sets = records("clipboard_set", 1);
    ASSERT_EQ(sets.size(), 1u);
    const json::Value& set = sets[0];
    EXPECT_EQ(number_in(set, "clipboard"), 1u);
    const auto& set_items = set.find("items")->as_array();
    ASSERT_EQ(set_items.size(), 2u);
    EXPECT_EQ(broker_unhex(*text_in(set_items[0], "bytes")), "héllo");
    EXPECT_EQ(text_in(set_items[1], "mime"), "image/png");
    EXPECT_EQ(broker_unhex(*text_in(set_items[1], "bytes")),
              std::string(reinterpret_cast<const char*>(png), sizeof png));
}

TEST_F(EngineDesktop, CopiesOfTheEngineReachTheLibrary) {
    ASSERT_TRUE(broker->copy(0, "copied text"));
    ASSERT_TRUE(broker->copy(1, ""));
    std::vector<BrokerClipboardItem> items{{"TEXT/PLAIN;CHARSET=UTF-8", "x"},
                                           {"image/png", std::string("\0\1", 2)}};
    ASSERT_TRUE(broker->copy_items(0, items));
    ASSERT_TRUE(client->pump_until_called("copied_items"));
    auto copied = client->recorder().named("copied");
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0].texts, std::vector<std::string>{"copied text"});
    EXPECT_EQ(copied[1].numbers, std::vector<std::uint64_t>{1});
    EXPECT_EQ(copied[1].texts, std::vector<std::string>{""});
    EXPECT_EQ(client->recorder().named("copied_items")[0].texts,
              (std::vector<std::string>{"TEXT/PLAIN;CHARSET=UTF-8", "x", "image/png",
                                        std::string("\0\1", 2)}));
}

TEST_F(EngineDesktop, ACaptureSendsMemoryFramesUntilItEnds) {
    std::uint32_t capture =
        VELMORA_ENTRY(library, velmora_display_capture_start)(client->handle(), 7, 64, 32, 60);
    ASSERT_NE(capture, 0u);
    auto started = broker->wait_for("capture_started");
    ASSERT_TRUE(started);
    EXPECT_EQ(number_in(*started, "display"), 7u);
    EXPECT_EQ(number_in(*started, "rate"), 60u);
    std::uint32_t window =
        VELMORA_ENTRY(library, velmora_browser_window_capture_start)(client->handle(), "Settings", 60);
    EXPECT_NE(window, 0u);
    EXPECT_NE(window, capture);

    ASSERT_TRUE(broker->capture_frame(capture, 64, 32, 0xFF336699));
    ASSERT_TRUE(client->pump_until_called("captured"));
    Call captured = client->recorder().named("captured")[0];
    EXPECT_EQ(captured.numbers, (std::vector<std::uint64_t>{capture, 1, VELMORA_ENGINE_CAPTURED_MEMORY,
                                                            64, 32, 0x34325241, 1, 256, 0xFF336699}));
    VELMORA_ENTRY(library, velmora_captured_frame_release)(client->handle(), capture, 1);
    EXPECT_TRUE(broker->wait_for("captured_frame_released"));

    ASSERT_TRUE(broker->end_capture(capture));
    ASSERT_TRUE(client->pump_until_called("capture_ended"));
    EXPECT_EQ(client->recorder().named("capture_ended")[0].numbers, std::vector<std::uint64_t>{capture});
    EXPECT_FALSE(broker->capture_frame(capture, 1, 1, 0)) << "the capture has ended";
}

TEST_F(EngineDesktop, RefusalsAreZeroAndBackgroundImportsAreAnswered) {
    std::uint32_t surface = VELMORA_ENTRY(library, velmora_surface_create)(client->handle(), "app-1");
    VelmoraEngineImportDescriptor dmabuf{.width = 4, .height = 4, .fourcc = 0x34325241,
                                         .modifier = 0, .plane_count = 1,
                                         .planes = {{3, 0, 16}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}}};
    auto import_async = VELMORA_ENTRY(library, velmora_surface_import_async);
    import_async(client->handle(), surface, &dmabuf, 1);
    ASSERT_TRUE(client->pump_until_called("imported"));
    std::uint64_t imported = client->recorder().named("imported")[0].numbers[2];
    EXPECT_NE(imported, 0u);
    EXPECT_NE(VELMORA_ENTRY(library, velmora_surface_import)(client->handle(), surface, &dmabuf), 0u);

    ASSERT_TRUE(broker->command("refuse imports yes"));
    ASSERT_TRUE(broker->command("refuse surfaces yes"));
    ASSERT_TRUE(broker->command("refuse captures yes"));
    import_async(client->handle(), surface, &dmabuf, 2);
    ASSERT_TRUE(client->pump_until_called("imported", 2));
    EXPECT_EQ(client->recorder().named("imported")[1].numbers,
              (std::vector<std::uint64_t>{surface, 2, 0}));
    EXPECT_EQ(VELMORA_ENTRY(library, velmora_surface_import)(client->handle(), surface, &dmabuf), 0u);
    EXPECT_EQ(VELMORA_ENTRY(library, velmora_surface_create)(client->handle(), "app-2"), 0u);
    EXPECT_EQ(VELMORA_ENTRY(library, velmora_display_capture_start)(client->handle(), 7, 1, 1, 60), 0u);
}

TEST_F(EngineDesktop, SpikeSamplesAnswerWhatTheBrokerWasToldToAnswer) {
    std::uint32_t pixel = 0;
    auto sample = VELMORA_ENTRY(library, velmora_engine_spike_sample_pixel);
    EXPECT_FALSE(sample(client->handle(), 1, 2, &pixel));
    ASSERT_TRUE(broker->command("answer sample_pixel 1 4278190335"));
    EXPECT_TRUE(sample(client->handle(), 1, 2, &pixel));
    EXPECT_EQ(pixel, 0xFF0000FFu);
    ASSERT_TRUE(broker->command("answer find_color 1 10 20 30 40 800 600"));
    VelmoraEngineSpikeResult result{};
    EXPECT_EQ(VELMORA_ENTRY(library, velmora_engine_spike_find_color)(client->handle(), 0xFF00FF00, &result), 1u);
    EXPECT_EQ(result.width, 30);
    EXPECT_EQ(result.window_height, 600);
}

TEST_F(EngineDesktop, CommandsTheBrokerCannotReadAreRefused) {
    for (const char* command : {"", "nonsense", "configure 1", "reports sometimes", "refuse all yes",
                                "displays 2 1 - 0 0 1 1 0 0 0", "answer find_color 1 2",
                                "copy 0 xyz"}) {
        EXPECT_FALSE(broker->command(command)) << command;
    }
    EXPECT_TRUE(broker->command("reports frames"));
}

}  // namespace
}  // namespace velmora::stand_in
