#include "velmora/wayland/dmabuf.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "linux-dmabuf-v1-client-protocol.h"
#include "shell_fixture.hpp"
#include "velmora/log.hpp"

namespace velmora::wayland {
namespace {

using testing::TestClient;

constexpr uint32_t DmabufARGB8888 = 0x34325241, XRGB8888 = 0x34325258, XBGR8888 = 0x34324258, DmabufNV12 = 0x3231564e;

TEST(OfferedDmabufFormats, KeepsTheFourRgbCodesOnceEachInFirstSeenOrder) {
    const DmabufFormat importable[] = {
        {DmabufNV12, 0}, {DmabufARGB8888, 0}, {DmabufARGB8888, 7}, {XBGR8888, 5}, {DmabufARGB8888, 0}, {DmabufNV12, 7},
    };
    std::vector<DmabufFormat> expected = {{DmabufARGB8888, 0}, {DmabufARGB8888, 7}, {XBGR8888, 5}};
    EXPECT_EQ(offered_dmabuf_formats(importable), expected);
    EXPECT_TRUE(offered_dmabuf_formats({}).empty());
}

TEST(DmabufSettings, TheFeedbackNeedsADeviceAndFormatsElseVersion3AndAWarning) {
    struct Case {
        const char* name;
        std::optional<uint64_t> main_device;
        std::vector<DmabufFormat> formats;
        int version;
        const char* err;  // none: no warning
    };
    const Case cases[] = {
        {"a render node and formats", 0xe280, {{DmabufARGB8888, 0}, {XRGB8888, 7}}, 5, nullptr},
        {"no device node", std::nullopt, {{DmabufARGB8888, 0}}, 3, "the renderer sits on no device node"},
        {"no format", 0xe280, {}, 3, "the renderer imports none of the offered formats"},
    };
    for (const Case& c : cases) {
        log::Capture capture;
        const DmabufSettings settings = dmabuf_settings(c.main_device, c.formats);
        EXPECT_EQ(settings.version, c.version) << c.name;
        EXPECT_EQ(settings.formats, c.formats) << c.name;
        EXPECT_EQ(settings.feedback.has_value(), c.err == nullptr) << c.name;
        std::vector<std::string> warnings;
        for (const auto& event : capture.events()) {
            if (event.level != log::Level::Warn) continue;
            EXPECT_EQ(event.target, "velmora_compositor");
            EXPECT_EQ(event.message, "cannot build dmabuf feedback; falling back to v3");
            for (const auto& field : event.fields)
                if (field.name == "err") warnings.push_back(field.value);
        }
        EXPECT_EQ(warnings, c.err ? std::vector<std::string>{c.err} : std::vector<std::string>{}) << c.name;
    }
}

// What one feedback object was told, in order.
struct Told {
    std::vector<std::string> events;
    std::vector<std::pair<uint32_t, uint64_t>> table;
    std::vector<uint8_t> main_device;
    std::vector<uint8_t> target_device;
    std::vector<uint16_t> indices;
};

std::vector<uint8_t> bytes_of(const wl_array* array) {
    const auto* data = static_cast<const uint8_t*>(array->data);
    return {data, data + array->size};
}

const zwp_linux_dmabuf_feedback_v1_listener feedback_listener{
    .done = [](void* data, zwp_linux_dmabuf_feedback_v1*) { static_cast<Told*>(data)->events.push_back("done"); },
    .format_table =
        [](void* data, zwp_linux_dmabuf_feedback_v1*, int32_t fd, uint32_t size) {
            auto& told = *static_cast<Told*>(data);
            told.events.push_back("format_table");
            void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                for (uint32_t at = 0; at + 16 <= size; at += 16) {
                    uint32_t code;
                    uint64_t modifier;
                    std::memcpy(&code, static_cast<const char*>(mapped) + at, 4);
                    std::memcpy(&modifier, static_cast<const char*>(mapped) + at + 8, 8);
                    told.table.emplace_back(code, modifier);
                }
                munmap(mapped, size);
            }
            // A client cannot change what every other client reads.
            if (write(fd, "x", 1) == 1) told.events.push_back("the table was writable");
            close(fd);
        },
    .main_device =
        [](void* data, zwp_linux_dmabuf_feedback_v1*, wl_array* device) {
            static_cast<Told*>(data)->events.push_back("main_device");
            static_cast<Told*>(data)->main_device = bytes_of(device);
        },
    .tranche_done =
        [](void* data, zwp_linux_dmabuf_feedback_v1*) { static_cast<Told*>(data)->events.push_back("tranche_done"); },
    .tranche_target_device =
        [](void* data, zwp_linux_dmabuf_feedback_v1*, wl_array* device) {
            static_cast<Told*>(data)->events.push_back("tranche_target_device");
            static_cast<Told*>(data)->target_device = bytes_of(device);
        },
    .tranche_formats =
        [](void* data, zwp_linux_dmabuf_feedback_v1*, wl_array* indices) {
            auto& told = *static_cast<Told*>(data);
            told.events.push_back("tranche_formats");
            const auto* first = static_cast<const uint16_t*>(indices->data);
            told.indices.assign(first, first + indices->size / sizeof(uint16_t));
        },
    .tranche_flags =
        [](void* data, zwp_linux_dmabuf_feedback_v1*, uint32_t flags) {
            static_cast<Told*>(data)->events.push_back("tranche_flags " + std::to_string(flags));
        },
};

class DmabufFeedbackTest : public testing::ShellTestBase<testing::RecordingHandler> {};

TEST_F(DmabufFeedbackTest, DefaultAndSurfaceFeedbackNameTheMainDeviceAndEveryFormat) {
    const std::vector<DmabufFormat> formats{{DmabufARGB8888, 0}, {DmabufARGB8888, 7}, {XRGB8888, 0x00ffffffffffffffull}};
    const dev_t device = makedev(226, 128);
    std::optional<Global> global;
    tasks.run([&] { global.emplace(linux_dmabuf_global(server.display(), dmabuf_settings(device, formats))); });
    struct Retire {
        testing::LoopTasks& tasks;
        std::optional<Global>& global;
        ~Retire() { tasks.run([&] { global.reset(); }); }
    } retire{tasks, global};
    TestClient client(tasks, server.display());
    wl_surface* surface = client.surface();

    Told by_default, by_surface;
    for (uint32_t version : {4u, 5u}) {
        auto* dmabuf = client.bind<zwp_linux_dmabuf_v1>(zwp_linux_dmabuf_v1_interface, version);
        Told& told = version == 4 ? by_default : by_surface;
        auto* feedback = client.adopt(version == 4 ? zwp_linux_dmabuf_v1_get_default_feedback(dmabuf)
                                                   : zwp_linux_dmabuf_v1_get_surface_feedback(dmabuf, surface));
        zwp_linux_dmabuf_feedback_v1_add_listener(feedback, &feedback_listener, &told);
    }
    ASSERT_TRUE(client.roundtrip());

    std::vector<uint8_t> device_bytes(sizeof device);
    std::memcpy(device_bytes.data(), &device, sizeof device);
    for (const Told* told : {&by_default, &by_surface}) {
        EXPECT_EQ(told->events, (std::vector<std::string>{"format_table", "main_device", "tranche_target_device",
                                                          "tranche_formats", "tranche_flags 0", "tranche_done",
                                                          "done"}));
        EXPECT_EQ(told->table, (std::vector<std::pair<uint32_t, uint64_t>>{
                                   {DmabufARGB8888, 0}, {DmabufARGB8888, 7}, {XRGB8888, 0x00ffffffffffffffull}}));
        EXPECT_EQ(told->main_device, device_bytes);
        EXPECT_EQ(told->target_device, device_bytes);
        EXPECT_EQ(told->indices, (std::vector<uint16_t>{0, 1, 2}));
    }
}

}  // namespace
}  // namespace velmora::wayland
