#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_clients.hpp"
#include "velmora/wayland/globals.hpp"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace velmora::wayland {
namespace {

using testing::EventLog;
using testing::line;
using testing::LoopTasks;
using testing::TestClient;
using testing::TestServer;
using ::testing::ElementsAre;

OutputDescription display_of(int32_t width, int32_t height, OutputScale scale) {
    return OutputDescription{.name = "Virtual-1", .description = "a test display", .width = width,
                             .height = height, .refresh_mhz = 60000, .scale = scale};
}

TEST(OutputScale, WholeAndPreferredValues) {
    struct Case {
        double scale;
        int32_t whole;
        uint32_t preferred;
    };
    const Case cases[] = {
        {1.0, 1, 120},
        {1.25, 2, 150},
        {1.5, 2, 180},
        {2.0, 2, 240},
        {0.5, 1, 60},
        {-1.0, 1, 0},
        {std::nan(""), 1, 0},
        {1e12, std::numeric_limits<int32_t>::max(), std::numeric_limits<uint32_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputScale(c.scale).whole(), c.whole) << c.scale;
        EXPECT_EQ(OutputScale(c.scale).preferred_120(), c.preferred) << c.scale;
    }
}

TEST(Output, WaylandInfoShowsTheModeTheScaleAndTheLogicalSize) {
    struct Case {
        OutputDescription output;
        const char* scale;
        const char* mode;
        const char* logical;
    };
    OutputDescription turned = display_of(1920, 1080, 1);
    turned.transform = 1;
    const Case cases[] = {
        {display_of(2560, 1600, 2), "scale: 2,", "width: 2560 px, height: 1600 px, refresh: 60.000 Hz",
         "logical_width: 1280, logical_height: 800"},
        {display_of(1920, 1200, 1.5), "scale: 2,", "width: 1920 px, height: 1200 px",
         "logical_width: 1280, logical_height: 800"},
        {turned, "scale: 1,", "width: 1920 px, height: 1080 px", "logical_width: 1080, logical_height: 1920"},
    };
    for (const Case& c : cases) {
        TestServer server;
        Output output(server.display(), c.output);
        Global xdg_outputs = xdg_output_global(server.display());
        server.start();
        const std::string report = server.wayland_info();
        server.stop();
        for (const char* expected : {c.scale, c.mode, c.logical, "\tname: Virtual-1\n", "description: a test display",
                                     "name: 'Virtual-1'"})
            EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
    }
}

// A client's wl_output with its xdg output, writing down what both are told.
class BoundOutput {
public:
    BoundOutput(TestClient& client, uint32_t version, uint32_t xdg_version) : BoundOutput(client, version) {
        describe(client, xdg_version);
    }
    BoundOutput(TestClient& client, uint32_t version) : client_(client) {
        output_ = client.bind<wl_output>(wl_output_interface, version);
        wl_output_add_listener(output_, &output_listener, this);
    }

    void describe(TestClient& client, uint32_t xdg_version) {
        auto* manager = client.bind<zxdg_output_manager_v1>(zxdg_output_manager_v1_interface, xdg_version);
        xdg_ = client.adopt(zxdg_output_manager_v1_get_xdg_output(manager, output_));
        zxdg_output_v1_add_listener(xdg_, &xdg_listener, this);
    }

    void release() {
        if (xdg_ != nullptr) zxdg_output_v1_destroy(client_.forget(std::exchange(xdg_, nullptr)));
        wl_output_release(client_.forget(std::exchange(output_, nullptr)));
    }

    uint32_t id() const { return wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output_)); }

    EventLog log;

private:
    static void add(void* data, std::string event) { static_cast<BoundOutput*>(data)->log.push_back(std::move(event)); }
    static const wl_output_listener output_listener;
    static const zxdg_output_v1_listener xdg_listener;

    // The client destroys both unless the test releases them.
    TestClient& client_;
    wl_output* output_ = nullptr;
    zxdg_output_v1* xdg_ = nullptr;
};

inline const wl_output_listener BoundOutput::output_listener = {
    .geometry = [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                   int32_t transform) { add(data, line("geometry", x, y, transform)); },
    .mode = [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height,
               int32_t refresh) { add(data, line("mode", flags, width, height, refresh)); },
    .done = [](void* data, wl_output*) { add(data, "done"); },
    .scale = [](void* data, wl_output*, int32_t scale) { add(data, line("scale", scale)); },
    .name = [](void* data, wl_output*, const char* name) { add(data, line("name", name)); },
    .description = [](void* data, wl_output*, const char* text) { add(data, line("description", text)); },
};

inline const zxdg_output_v1_listener BoundOutput::xdg_listener = {
    .logical_position = [](void* data, zxdg_output_v1*, int32_t x,
                           int32_t y) { add(data, line("xdg logical_position", x, y)); },
    .logical_size = [](void* data, zxdg_output_v1*, int32_t width,
                       int32_t height) { add(data, line("xdg logical_size", width, height)); },
    .done = [](void* data, zxdg_output_v1*) { add(data, "xdg done"); },
    .name = [](void* data, zxdg_output_v1*, const char* name) { add(data, line("xdg name", name)); },
    .description = [](void* data, zxdg_output_v1*, const char* text) { add(data, line("xdg description", text)); },
};

class OutputUpdates : public ::testing::Test {
protected:
    OutputUpdates() : tasks(server.display()) {}
    void SetUp() override {
        output.emplace(server.display(), display_of(1280, 800, 1));
        xdg_outputs.emplace(xdg_output_global(server.display()));
        surfaces.emplace(compositor_global(server.display()));
        server.start();
    }
    void TearDown() override { server.stop(); }

    void update(const OutputDescription& described) {
        tasks.run([&] { output->update(described); });
    }

    TestServer server;
    LoopTasks tasks;
    std::optional<Output> output;
    std::optional<Global> xdg_outputs;
    std::optional<Global> surfaces;
};

TEST_F(OutputUpdates, BoundClientsAreToldWhatChangedClosedByDone) {
    TestClient client(tasks, server.display());
    BoundOutput current(client, 4, 3);
    BoundOutput older(client, 1, 2);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(current.log, ElementsAre("geometry 0 0 0", "mode 3 1280 800 60000", "scale 1", "name Virtual-1",
                                         "description a test display", "done", "xdg logical_position 0 0",
                                         "xdg logical_size 1280 800", "xdg name Virtual-1",
                                         "xdg description a test display", "done"));
    EXPECT_THAT(older.log, ElementsAre("geometry 0 0 0", "mode 3 1280 800 60000", "xdg logical_position 0 0",
                                       "xdg logical_size 1280 800", "xdg name Virtual-1",
                                       "xdg description a test display", "xdg done"));
    current.log.clear();
    older.log.clear();

    // The shell's window at device pixel ratio 2: twice the pixels, the same logical size.
    update(display_of(2560, 1600, 2));
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(current.log, ElementsAre("mode 3 2560 1600 60000", "scale 2", "done"));
    EXPECT_THAT(older.log, ElementsAre("mode 3 2560 1600 60000"));
    current.log.clear();
    older.log.clear();

    // A fractional scale with the same whole scale changes only the logical size.
    update(display_of(2560, 1600, 1.6));
    OutputDescription moved = display_of(2560, 1600, 1.6);
    moved.x = 1600;
    moved.description = "moved";
    update(moved);
    update(moved);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(current.log, ElementsAre("xdg logical_size 1600 1000", "done", "xdg logical_position 1600 0",
                                         "xdg description moved", "geometry 1600 0 0", "description moved", "done"));
    EXPECT_THAT(older.log,
                ElementsAre("xdg logical_size 1600 1000", "xdg done", "xdg logical_position 1600 0", "xdg done",
                            "geometry 1600 0 0"));
}

TEST_F(OutputUpdates, ObjectsOfAWithdrawnOutputStayUsable) {
    TestClient client(tasks, server.display());
    BoundOutput bound(client, 4);
    ASSERT_TRUE(client.roundtrip());
    bound.log.clear();
    tasks.run([&] { output.reset(); });
    bound.describe(client, 3);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(bound.log, ElementsAre("xdg logical_position 0 0", "xdg logical_size 1280 800", "xdg name Virtual-1",
                                       "xdg description a test display", "done"));
    bound.release();
    EXPECT_TRUE(client.roundtrip());
}

TEST_F(OutputUpdates, SurfacesEnterAndLeaveOnlyOnAChange) {
    static constexpr wl_surface_listener listener = {
        .enter = [](void* log, wl_surface*, wl_output* output) {
            static_cast<EventLog*>(log)->push_back(line("enter", wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output))));
        },
        .leave = [](void* log, wl_surface*, wl_output* output) {
            static_cast<EventLog*>(log)->push_back(line("leave", wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output))));
        },
    };
    TestClient client(tasks, server.display());
    TestClient other(tasks, server.display());
    BoundOutput first(client, 4);
    BoundOutput elsewhere(other, 4);
    wl_surface* surface = client.surface();
    wl_resource* object = client.server_object(surface);
    EventLog log;
    wl_surface_add_listener(surface, &listener, &log);
    tasks.run([&] {
        output->enter(object);
        output->enter(object);
    });
    BoundOutput second(client, 4);
    ASSERT_TRUE(client.roundtrip());
    tasks.run([&] {
        output->leave(object);
        output->leave(object);
    });
    ASSERT_TRUE(client.roundtrip());
    ASSERT_TRUE(other.roundtrip());

    // The other client's output is no concern of the surface.
    EXPECT_THAT(log, ElementsAre(line("enter", first.id()), line("enter", second.id()), line("leave", first.id()),
                                 line("leave", second.id())));
}

}  // namespace
}  // namespace velmora::wayland
