// Drag and drop on wl_data_device, moved by the test as the seat's pointer moves it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "selection_clients.hpp"

namespace velmora::wayland {
namespace {

using testing::DataDevice;
using testing::DataSource;
using testing::TestClient;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t copy = WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY;
constexpr uint32_t move = WL_DATA_DEVICE_MANAGER_DND_ACTION_MOVE;

// A client with a data device and a surface.
struct Side {
    Side(testing::LoopTasks& tasks, Display& display)
        : connection(tasks, display),
          manager(connection.bind<wl_data_device_manager>(wl_data_device_manager_interface, 3)),
          device(manager, connection.bind<velmora_wl_seat>(velmora_wl_seat_interface, 9)),
          surface(connection.surface()),
          object(connection.server_object(surface)) {}

    bool roundtrip() { return connection.roundtrip(); }

    TestClient connection;
    wl_data_device_manager* manager;
    DataDevice device;
    wl_surface* surface;
    wl_resource* object;
};

class DragAndDrop : public testing::SelectionsTest {
public:
    void SetUp() override {
        SelectionsTest::SetUp();
        from = std::make_unique<Side>(tasks, server.display());
        to = std::make_unique<Side>(tasks, server.display());
        source = std::make_unique<DataSource>(from->manager, std::vector<std::string>{"text/plain", "text/uri-list"},
                                              "dragged");
        wl_data_source_set_actions(source->proxy, copy | move);
    }

    void start(wl_data_source* with, uint32_t serial) {
        wl_data_device_start_drag(from->device.proxy, with, from->surface, nullptr, serial);
        from->roundtrip();
    }

    void motion(wl_resource* surface, double x, double y, uint32_t time = 1) {
        on_selections([&](Selections& s) { s.drag_motion(surface, x, y, time); });
    }

    wl_data_offer* offer() const { return to->device.dragged; }

    std::unique_ptr<Side> from, to;
    std::unique_ptr<DataSource> source;
};

TEST_F(DragAndDrop, ADropOnASurfaceThatAcceptedIsReceivedAndFinished) {
    start(source->proxy, grab_serial);
    EXPECT_THAT(drags, ElementsAre(true));
    EXPECT_TRUE(on_selections([](Selections& s) { return s.dragging(); }));

    motion(to->object, 5, 6);
    ASSERT_TRUE(to->roundtrip());
    EXPECT_THAT(to->device.log, ElementsAre("source_actions 3", "enter 5 6 text/plain,text/uri-list", "action 0"));

    wl_data_offer_accept(offer(), to->device.enter_serial, "text/plain");
    wl_data_offer_set_actions(offer(), copy | move, move);
    ASSERT_TRUE(to->roundtrip());
    motion(to->object, 7, 8, 20);
    on_selections([](Selections& s) { s.drag_drop(); });
    ASSERT_TRUE(to->roundtrip() && from->roundtrip());
    EXPECT_THAT(to->device.log, ElementsAre("source_actions 3", "enter 5 6 text/plain,text/uri-list", "action 0",
                                            "action 2", "motion 20 7 8", "drop"));
    EXPECT_THAT(source->log, ElementsAre("action 0", "target text/plain", "action 2", "dnd_drop_performed"));
    EXPECT_THAT(drags, ElementsAre(true, false));

    OwnedFd fd = testing::ask([&](int write_end) { wl_data_offer_receive(offer(), "text/plain", write_end); });
    ASSERT_TRUE(to->roundtrip() && from->roundtrip());
    EXPECT_EQ(testing::read_all(fd.get()), "dragged");
    wl_data_offer_finish(offer());
    ASSERT_TRUE(to->roundtrip() && from->roundtrip());
    EXPECT_THAT(source->log, ElementsAre("action 0", "target text/plain", "action 2", "dnd_drop_performed",
                                         "send text/plain", "dnd_finished"));
}

TEST_F(DragAndDrop, ADragThatFindsNoTakerIsCancelled) {
    struct Case {
        const char* name;
        std::function<void(DragAndDrop&)> end;
        std::vector<std::string> destination;
    };
    const Case cases[] = {
        {"dropped where nothing was accepted", [](DragAndDrop& t) { t.on_selections([](Selections& s) { s.drag_drop(); }); },
         {"leave"}},
        {"dropped over no surface",
         [](DragAndDrop& t) {
             t.motion(nullptr, 0, 0);
             t.on_selections([](Selections& s) { s.drag_drop(); });
         },
         {"leave"}},
        {"cancelled by the compositor", [](DragAndDrop& t) { t.on_selections([](Selections& s) { s.drag_cancel(); }); },
         {"leave"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataSource dragged(from->manager, {"text/plain"}, "");
        wl_data_source_set_actions(dragged.proxy, copy);
        start(dragged.proxy, grab_serial);
        motion(to->object, 1, 1);
        ASSERT_TRUE(to->roundtrip());
        wl_data_offer_accept(offer(), to->device.enter_serial, "text/plain");
        ASSERT_TRUE(to->roundtrip());
        to->device.log.clear();
        c.end(*this);
        ASSERT_TRUE(to->roundtrip() && from->roundtrip());
        EXPECT_EQ(to->device.log, c.destination);
        EXPECT_EQ(dragged.log.back(), "cancelled");
        EXPECT_FALSE(on_selections([](Selections& s) { return s.dragging(); }));
    }
}

TEST_F(DragAndDrop, ASourceThatGoesEndsItsDrag) {
    start(source->proxy, grab_serial);
    motion(to->object, 1, 1);
    source->destroy();
    ASSERT_TRUE(from->roundtrip() && to->roundtrip());
    EXPECT_EQ(to->device.log.back(), "leave");
    EXPECT_THAT(drags, ElementsAre(true, false));
}

TEST_F(DragAndDrop, ADragStartsOnlyFromThePointersGrabAndOneAtATime) {
    start(source->proxy, grab_serial + 1);
    EXPECT_THAT(drags, IsEmpty());
    start(source->proxy, grab_serial);
    DataSource second(from->manager, {"text/plain"}, "");
    start(second.proxy, grab_serial);
    EXPECT_THAT(drags, ElementsAre(true));
    motion(to->object, 1, 1);
    ASSERT_TRUE(to->roundtrip());
    EXPECT_EQ(to->device.log[1], "enter 1 1 text/plain,text/uri-list");
}

TEST_F(DragAndDrop, ADragWithoutASourceStaysWithItsClient) {
    start(nullptr, grab_serial);
    motion(to->object, 1, 1);
    motion(from->object, 2, 3);
    on_selections([](Selections& s) { s.drag_drop(); });
    ASSERT_TRUE(from->roundtrip() && to->roundtrip());
    EXPECT_THAT(to->device.log, IsEmpty());
    EXPECT_THAT(from->device.log, ElementsAre("enter 2 3 none", "drop"));
}

TEST_F(DragAndDrop, AnOfferDroppedOnAndDestroyedUnfinishedCancelsTheSource) {
    start(source->proxy, grab_serial);
    motion(to->object, 1, 1);
    ASSERT_TRUE(to->roundtrip());
    wl_data_offer_accept(offer(), to->device.enter_serial, "text/plain");
    wl_data_offer_set_actions(offer(), copy, copy);
    ASSERT_TRUE(to->roundtrip());
    on_selections([](Selections& s) { s.drag_drop(); });
    ASSERT_TRUE(to->roundtrip());
    wl_data_offer_destroy(to->device.offers.forget(offer()));
    ASSERT_TRUE(to->roundtrip() && from->roundtrip());
    EXPECT_THAT(source->log, ElementsAre("action 0", "target text/plain", "action 1", "dnd_drop_performed", "cancelled"));
}

TEST_F(DragAndDrop, DragMistakesAreProtocolErrors) {
    start(source->proxy, grab_serial);
    motion(to->object, 1, 1);
    ASSERT_TRUE(to->roundtrip());
    wl_data_offer_finish(offer());
    EXPECT_FALSE(to->roundtrip());
    EXPECT_EQ(to->connection.protocol_error(),
              std::make_pair(std::string("wl_data_offer"), uint32_t{WL_DATA_OFFER_ERROR_INVALID_FINISH}));

    wl_surface* icon = from->connection.surface();
    from->connection.adopt(wl_subcompositor_get_subsurface(
        from->connection.bind<wl_subcompositor>(wl_subcompositor_interface, 1), icon, from->surface));
    DataSource other(from->manager, {}, "");
    wl_data_device_start_drag(from->device.proxy, other.proxy, from->surface, icon, grab_serial);
    EXPECT_FALSE(from->roundtrip());
    EXPECT_EQ(from->connection.protocol_error(),
              std::make_pair(std::string("wl_data_device"), uint32_t{WL_DATA_DEVICE_ERROR_ROLE}));
}

}  // namespace
}  // namespace velmora::wayland
