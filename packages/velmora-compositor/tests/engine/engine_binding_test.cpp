// The engine binding: what each callback queues, what it drops, the errors' texts, and what
// loading a library checks.
#include <fcntl.h>
#include <sys/mman.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <variant>

#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/engine/engine_session.hpp"
#include "velmora/log.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor {
namespace {

// Each test gets a fresh queue and callback table. The callbacks are given the queue's address, so
// they push into this fixture's queue.
class Callbacks : public ::testing::Test {
protected:
    // Expects exactly one queued event and returns it as T. std::get throws if the event holds
    // some other alternative, and at throws if the queue is empty.
    template <class T>
    const T& only() {
        EXPECT_EQ(queue.events.size(), 1u);
        return std::get<T>(queue.events.at(0));
    }

    EventQueue queue;
    // This member is initialised from the queue's address, so it must stay declared after queue:
    // members are constructed in declaration order.
    c_abi::Callbacks c = callbacks_for(&queue);
};

// Each of the three configure callbacks queues a Configure. Scale is filled only by the _at and
// _box forms, and the box only by the _box form.
TEST_F(Callbacks, ConfiguresCarryScaleAndBoxOnlyWhenTheirCallbackHasThem) {
    c.on_configure(c.user_data, 3, 800, 600);
    c.on_configure_at(c.user_data, 3, 800, 600, 2.0);
    c.on_configure_box(c.user_data, 3, 800, 600, 1.5, 42);
    ASSERT_EQ(queue.events.size(), 3u);
    const auto& plain = std::get<event::Configure>(queue.events[0]);
    EXPECT_FALSE(plain.scale || plain.box);
    const auto& at = std::get<event::Configure>(queue.events[1]);
    EXPECT_EQ(at.scale, 2.0);
    EXPECT_FALSE(at.box);
    const auto& boxed = std::get<event::Configure>(queue.events[2]);
    EXPECT_EQ(boxed.scale, 1.5);
    EXPECT_EQ(boxed.box, 42u);
}

// A negative flags value marks a frame that was not shown. A refresh of zero leaves refresh_ns
// empty, while the time and the flags 0x1F are kept as given.
TEST_F(Callbacks, APresentedFrameWithNegativeFlagsWasNotShown) {
    c.on_presented(c.user_data, 1, 6, 5'000'000'000, 16'666'667, -1);
    c.on_presented(c.user_data, 1, 7, 5'000'000'000, 0, 0x1F);
    ASSERT_EQ(queue.events.size(), 2u);
    EXPECT_FALSE(std::get<event::Presented>(queue.events[0]).shown);
    const auto& shown = std::get<event::Presented>(queue.events[1]).shown;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->since_boot_ns, 5'000'000'000u);
    EXPECT_FALSE(shown->refresh_ns);
    EXPECT_EQ(shown->flags, 0x1F);
}

TEST_F(Callbacks, DisplaysAreCopiedWithTheirNamesMadeValid) {
    // A null array with a count of zero is accepted and queues an empty display list.
    c.on_displays(c.user_data, nullptr, 0);
    EXPECT_TRUE(std::get<event::Displays>(queue.events.at(0)).displays.empty());

    c_abi::RawConnectedDisplay raw{};
    raw.display = c_abi::RawDisplay{.id = 7, .name = "bad \xff name", .x = 1, .y = 2, .width = 1920, .height = 1080,
                                    .physical_width_mm = 0, .physical_height_mm = 0, .refresh_mhz = 60000};
    raw.connector = "DP-1";
    c.on_connected_displays(c.user_data, &raw, 1);
    const auto& display = std::get<event::Displays>(queue.events.at(1)).displays.at(0);
    // The byte that is not valid UTF-8 is replaced, and the rest of the name is kept.
    EXPECT_EQ(display.name, "bad \xEF\xBF\xBD name");
    EXPECT_EQ(display.connector, "DP-1");
    EXPECT_EQ(display.id, 7u);
    EXPECT_EQ(display.width, 1920);
    // The raw x = 1 and y = 2 are stored in placement as four bytes each, low byte first.
    EXPECT_EQ(display.placement, (std::array<std::uint8_t, 8>{1, 0, 0, 0, 2, 0, 0, 0}));
}

TEST_F(Callbacks, CopiedTextAndItems) {
    c.on_copied(c.user_data, 0, "", 0);
    EXPECT_TRUE(only<event::Copied>().contents.empty());
    queue.events.clear();

    const std::string png = "\x89PNG";
    const std::string text = "hello";
    const c_abi::RawClipboardItem items[] = {
        {"image/png", reinterpret_cast<const std::uint8_t*>(png.data()), png.size()},
        {"TEXT/PLAIN;CHARSET=UTF-8", reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
    };
    // Clipboard 1 maps to Primary. The MIME type is matched without regard to case or its charset
    // parameter, so the second item becomes the text "hello" and the PNG is kept as a typed item.
    c.on_copied_items(c.user_data, 1, items, 2);
    const auto& copied = only<event::Copied>();
    EXPECT_EQ(copied.clipboard, Clipboard::Primary);
    EXPECT_EQ(copied.contents, host::clipboard::Contents::of("hello", std::pair(std::string("image/png"), png)));
    queue.events.clear();

    const std::string invalid = "\xff";
    const c_abi::RawClipboardItem bad[] = {
        {"text/plain", reinterpret_cast<const std::uint8_t*>(invalid.data()), invalid.size()}};
    // A text item whose bytes are not valid UTF-8 empties the contents, yet an event is still
    // queued.
    c.on_copied_items(c.user_data, 0, bad, 1);
    EXPECT_TRUE(only<event::Copied>().contents.empty());
    queue.events.clear();

    c.on_copied_items(c.user_data, 0, nullptr, 0);
    EXPECT_TRUE(only<event::Copied>().contents.empty());
}

// Six planes are offered and only four are kept. Each kept plane holds a duplicated descriptor,
// which is still open after the test closes the library's descriptor.
TEST_F(Callbacks, CapturedFramesKeepDuplicatesOfAtMostFourPlanes) {
    const int fd = ::memfd_create("plane", MFD_CLOEXEC);
    c_abi::RawCapturedFrame raw{};
    raw.kind = 0;
    raw.width = 64;
    raw.height = 32;
    raw.plane_count = 6;
    for (auto& plane : raw.planes) plane = c_abi::RawPlane{fd, 0, 256};
    raw.crop[2] = 10;
    // A crop of width 10 and height 0 is read as no crop.
    raw.crop[3] = 0;
    c.on_captured(c.user_data, 2, 9, &raw);

    raw.plane_count = 0;
    // Kind 0 with no planes still yields a frame with an empty plane list. Kind 1 with no planes
    // yields the error text instead.
    c.on_captured(c.user_data, 2, 10, &raw);
    raw.kind = 1;
    c.on_captured(c.user_data, 2, 11, &raw);
    ::close(fd);

    ASSERT_EQ(queue.events.size(), 3u);
    const auto& first = std::get<CapturedFrame>(std::get<event::Captured>(queue.events[0]).captured);
    const auto& planes = std::get<CapturedDmabuf>(first.buffer).planes;
    ASSERT_EQ(planes.size(), 4u);
    EXPECT_NE(planes[0].fd->get(), fd);
    EXPECT_GE(planes[0].fd->get(), 3);
    EXPECT_NE(::fcntl(planes[0].fd->get(), F_GETFD), -1) << "the duplicate outlives the library's descriptor";
    EXPECT_FALSE(first.crop) << "a crop without a height is no crop";
    const auto& none = std::get<CapturedFrame>(std::get<event::Captured>(queue.events[1]).captured);
    EXPECT_TRUE(std::get<CapturedDmabuf>(none.buffer).planes.empty());
    EXPECT_EQ(std::get<std::string>(std::get<event::Captured>(queue.events[2]).captured),
              "a shared memory frame came with no plane");
}

// The first three calls each log one Error and queue nothing: a display without a name, a
// clipboard number the compositor cannot name, and null text. A call with null user_data queues
// nothing and adds no Error-level event, so the count stays at three.
TEST_F(Callbacks, WhatBreaksTheInterfaceIsDroppedWithAnErrorAndNothingIsQueuedWithoutUserData) {
    log::Capture capture;
    c_abi::RawDisplay nameless{.id = 1, .name = nullptr, .width = 10, .height = 10};
    c.on_displays(c.user_data, &nameless, 1);
    c.on_copied(c.user_data, 5, "x", 1);
    c.on_copied(c.user_data, 0, nullptr, 0);
    c.on_configure(nullptr, 1, 1, 1);
    EXPECT_TRUE(queue.events.empty());
    int errors = 0;
    for (const auto& event : capture.events()) errors += event.level == log::Level::Error;
    EXPECT_EQ(errors, 3);
}

// A value the C interface does not declare is named in the error, and nothing is queued for it.
TEST_F(Callbacks, AValueOutsideTheInterfaceIsLoggedWithTheValueAndDropped) {
    // Kind 2 is neither of the two frame kinds the other tests use.
    c_abi::RawCapturedFrame frame{};
    frame.kind = 2;
    struct Case {
        std::function<void()> send;
        std::string guarantee;
    };
    const Case cases[] = {
        {[&] { c.on_copied(c.user_data, 5, "x", 1); },
         "the engine named a clipboard this compositor has no name for: 5"},
        {[&] { c.on_copied_items(c.user_data, 4294967295u, nullptr, 0); },
         "the engine named a clipboard this compositor has no name for: 4294967295"},
        {[&] { c.on_captured(c.user_data, 1, 1, &frame); },
         "the engine sent a frame in memory the C header does not declare: 2"},
    };
    // Each case gets its own capture, so exactly one Error with one field is expected per bad
    // value. The queue must stay empty throughout, because no case adds anything to it.
    for (const Case& broken : cases) {
        log::Capture capture;
        broken.send();
        EXPECT_TRUE(queue.events.empty()) << broken.guarantee;
        const auto events = capture.events();
        ASSERT_EQ(events.size(), 1u) << broken.guarantee;
        EXPECT_EQ(events[0].level, log::Level::Error);
        ASSERT_EQ(events[0].fields.size(), 1u);
        EXPECT_EQ(events[0].fields[0].value, broken.guarantee);
    }
}

// The expected messages are given verbatim. The nul in "/a\0b" sits at index 2, and the quote in a
// window name is escaped inside the quoted name.
TEST(EngineErrors, Texts) {
    EXPECT_EQ(EngineError::connect("/run/b").message(),
              "libvelmora_engine.so would not join the browser at /run/b: the engine is not running, or it was "
              "started without --velmora-broker-socket=/run/b");
    EXPECT_EQ(EngineError::symbol("libvelmora_engine.so", "velmora_engine_fd", "").message(),
              "libvelmora_engine.so loaded but has no velmora_engine_fd: it is not libvelmora_engine.so, or it is an "
              "older one than this compositor was built against");
    EXPECT_EQ(EngineError::no_frame_sink("app-3").message(), "the browser brokered no frame sink for app-3");
    EXPECT_EQ(EngineError::no_capture(-2).message(),
              "the browser shows display -2 in no window, so it cannot be captured");
    EXPECT_EQ(EngineError::no_browser_window_capture("a\"b").message(),
              "the browser has no page drawn for browser window \"a\\\"b\", so it cannot be captured");
    EXPECT_EQ(EngineError::path(nul_error(std::string("/a\0b", 4))).message(),
              "a path the engine has to be told contains a nul byte: nul byte found in provided data at position: 2");
    const std::string library = EngineError::library("libvelmora_engine.so", "not found").message();
    EXPECT_TRUE(library.starts_with(
        "could not load libvelmora_engine.so (libvelmora_engine.so for the forked engine): not found."));
    EXPECT_NE(library.find("is not on this machine unless that has been run"), std::string::npos);
}

TEST(EngineLoading, ALibraryWithoutTheGuaranteedEntryPointsIsRefusedAtLoad) {
    // A library that cannot be loaded at all fails as Kind::Library.
    auto missing = Engine::open("libvelmora_engine_that_is_not_there.so");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EngineError::Kind::Library);

    // libm loads but lacks the entry points, and the error names velmora_engine_connect.
    auto other = Engine::open("libm.so.6");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(),
              "libm.so.6 loaded but has no velmora_engine_connect: it is not libvelmora_engine.so, or it is an older "
              "one than this compositor was built against");
}

TEST(EngineLoading, JoiningFailsWithTheSocketInTheError) {
    // The full library is loaded, so failure comes from joining: an absent socket gives
    // Kind::Connect, and a path with a nul at index 6 gives Kind::Path.
    const auto library = stand_in::engine_library(stand_in::EngineLibrary::Full).string();
    auto dead = EngineSession::load_library(library, "/nonexistent/broker");
    ASSERT_FALSE(dead);
    EXPECT_EQ(dead.error().kind(), EngineError::Kind::Connect);
    auto nul = EngineSession::load_library(library, std::string("/tmp/a\0b", 8));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind(), EngineError::Kind::Path);
}

}  // namespace
}  // namespace velmora::compositor
