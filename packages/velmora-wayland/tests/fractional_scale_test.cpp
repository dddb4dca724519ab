#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "fractional-scale-v1-client-protocol.h"
#include "test_clients.hpp"
#include "velmora/wayland/fractional_scale.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {
namespace {

using testing::EventLog;
using testing::TestClient;
using ::testing::ElementsAre;

class FractionalScale : public ::testing::Test {
protected:
    FractionalScale() : tasks(server.display()) {}
    void SetUp() override {
        surfaces.emplace(compositor_global(server.display()));
        scales.emplace(fractional_scale_global(server.display(), [this](wl_resource* surface) { made.push_back(surface); }));
        server.start();
    }
    void TearDown() override { server.stop(); }

    wp_fractional_scale_v1* scale_of(TestClient& client, wl_surface* surface, EventLog& log) {
        if (manager == nullptr)
            manager = client.bind<wp_fractional_scale_manager_v1>(wp_fractional_scale_manager_v1_interface, 1);
        auto* object = client.adopt(wp_fractional_scale_manager_v1_get_fractional_scale(manager, surface));
        wp_fractional_scale_v1_add_listener(object, &listener, &log);
        return object;
    }

    void prefer(wl_resource* surface, double scale) {
        tasks.run([&] { prefer_scale(surface, scale); });
    }

    static constexpr wp_fractional_scale_v1_listener listener = {
        .preferred_scale = [](void* log, wp_fractional_scale_v1*,
                              uint32_t scale) { static_cast<EventLog*>(log)->push_back(testing::line("preferred", scale)); },
    };

    testing::TestServer server;
    testing::LoopTasks tasks;
    std::optional<Global> surfaces;
    std::optional<Global> scales;
    std::vector<wl_resource*> made;
    wp_fractional_scale_manager_v1* manager = nullptr;
};

TEST_F(FractionalScale, AScaleIsToldWhenItChangesAndAtOnceToALateObject) {
    TestClient client(tasks, server.display());
    wl_surface* surface = client.surface();
    wl_resource* object = client.server_object(surface);
    prefer(object, 1.5);

    EventLog log;
    auto* scale = scale_of(client, surface, log);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(log, ElementsAre("preferred 180"));
    EXPECT_THAT(made, ElementsAre(object));

    for (double value : {1.5, 2.0, 2.0, std::nan(""), std::nan("")}) prefer(object, value);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(log, ElementsAre("preferred 180", "preferred 240", "preferred 0", "preferred 0"))
        << "a NaN never equals the scale recorded";

    // After the object goes the surface may have a new one, told the recorded scale.
    prefer(object, 1.25);
    wp_fractional_scale_v1_destroy(client.forget(scale));
    EventLog again;
    scale_of(client, surface, again);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(again, ElementsAre("preferred 150"));
    EXPECT_EQ(tasks.run([&] { return preferred_scale(object); }), OutputScale(1.25));
}

TEST_F(FractionalScale, ASecondObjectForTheSurfaceIsAnError) {
    TestClient client(tasks, server.display());
    wl_surface* surface = client.surface();
    EventLog log;
    scale_of(client, surface, log);
    scale_of(client, surface, log);
    EXPECT_FALSE(client.roundtrip());
    EXPECT_EQ(client.protocol_error(),
              std::make_pair(std::string("wp_fractional_scale_manager_v1"),
                             uint32_t{WP_FRACTIONAL_SCALE_MANAGER_V1_ERROR_FRACTIONAL_SCALE_EXISTS}));
}

TEST_F(FractionalScale, AnObjectOutlivesItsSurfaceWithoutEffect) {
    TestClient client(tasks, server.display());
    wl_surface* surface = client.surface();
    EventLog log;
    auto* scale = scale_of(client, surface, log);
    ASSERT_TRUE(client.roundtrip());
    wl_surface_destroy(client.forget(surface));
    ASSERT_TRUE(client.roundtrip());
    wp_fractional_scale_v1_destroy(client.forget(scale));
    EXPECT_TRUE(client.roundtrip());
    EXPECT_THAT(log, ElementsAre());
}

}  // namespace
}  // namespace velmora::wayland
