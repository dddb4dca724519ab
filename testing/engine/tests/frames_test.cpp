// Surfaces, memory frames and their pixels, frame numbers, frame reports and buffer releases.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "engine_fixture.hpp"

namespace velmora::stand_in {
namespace {

// A shared-memory frame of width x height pixels with `stride` bytes a row, each pixel
// numbered from `seed`; the padding of each row holds bytes the checksum must skip.
struct MemoryPixels {
    MemoryPixels(std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint32_t seed)
        : width(width), height(height), stride(stride), bytes(std::size_t(stride) * height, 0xEE) {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint32_t pixel = 0xFF000000u | (seed + y * width + x);
                std::memcpy(&bytes[std::size_t(y) * stride + x * 4], &pixel, 4);
            }
        }
        fd = ::memfd_create("test-frame", MFD_CLOEXEC);
        write();
    }
    ~MemoryPixels() { ::close(fd); }
    void write() const { ::pwrite(fd, bytes.data(), bytes.size(), 0); }
    VelmoraEngineMemoryFrame frame() const { return {fd, width, height, stride, 0x34325241}; }
    std::string checksum() const { return broker_checksum(bytes, width, height, stride); }

    std::uint32_t width, height, stride;
    std::vector<std::uint8_t> bytes;
    int fd;
};

class EngineFrames : public ConnectedEngineTest {
protected:
    std::uint32_t create(const char* app_id) {
        return VELMORA_ENTRY(library, velmora_surface_create)(client->handle(), app_id);
    }
    std::uint64_t import(std::uint32_t surface, const MemoryPixels& pixels) {
        auto frame = pixels.frame();
        return VELMORA_ENTRY(library, velmora_surface_import_shm)(client->handle(), surface, &frame);
    }
    void submit(std::uint32_t surface, std::uint64_t buffer) {
        VELMORA_ENTRY(library, velmora_surface_submit)(client->handle(), surface, buffer, 0, 0, 0, 0);
    }
    // The submitted record of a surface's frame.
    std::optional<json::Value> submitted(std::uint32_t surface, std::uint64_t frame) {
        return broker->wait_for("submitted", [&](const json::Value& r) {
            return number_in(r, "surface") == surface && number_in(r, "frame") == frame;
        });
    }
};

TEST_F(EngineFrames, ASurfaceIsConfiguredWhenCreatedUnlessTheBrokerIsToldOtherwise) {
    std::uint32_t first = create("app-1");
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(client->pump_until_called("configure"));
    EXPECT_EQ(client->recorder().named("configure")[0].numbers,
              (std::vector<std::uint64_t>{first, 640, 480}));
    auto created = broker->wait_for("surface_created");
    ASSERT_TRUE(created);
    EXPECT_EQ(text_in(*created, "app_id"), "app-1");

    ASSERT_TRUE(broker->command("on_create nothing"));
    std::uint32_t second = create("app-2");
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    ASSERT_TRUE(broker->configure_box(second, 1920, 1080, 2.0, 77));
    ASSERT_TRUE(client->pump_until_called("configure_box"));
    EXPECT_EQ(client->recorder().named("configure").size(), 1u);
    double scale = 2.0;
    std::uint64_t scale_bits;
    std::memcpy(&scale_bits, &scale, 8);
    EXPECT_EQ(client->recorder().named("configure_box")[0].numbers,
              (std::vector<std::uint64_t>{second, 1920, 1080, scale_bits, 77}));
    EXPECT_FALSE(broker->configure(9999, 1, 1)) << "no surface 9999";
}

TEST_F(EngineFrames, TheBrokerSeesThePixelsOfMemoryFramesAsTheyAreWhenSubmitted) {
    std::uint32_t surface = create("app-1");
    MemoryPixels pixels(5, 3, 24, 0x10);  // 4 bytes of padding a row
    std::uint64_t buffer = import(surface, pixels);
    ASSERT_NE(buffer, 0u);
    auto imported = broker->wait_for("imported");
    ASSERT_TRUE(imported);
    EXPECT_EQ(text_in(*imported, "kind"), "memory");
    EXPECT_EQ(number_in(*imported, "stride"), 24u);

    submit(surface, buffer);
    auto first = submitted(surface, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(text_in(*first, "checksum"), pixels.checksum());
    EXPECT_EQ(number_in(*first, "first_pixel"), 0xFF000010u);

    // The client draws again into the same buffer: the next frame shows the new pixels.
    MemoryPixels redrawn(5, 3, 24, 0x99);
    pixels.bytes = redrawn.bytes;
    pixels.write();
    submit(surface, buffer);
    auto second = submitted(surface, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(text_in(*second, "checksum"), redrawn.checksum());
    EXPECT_NE(redrawn.checksum(), text_in(*first, "checksum"));
    EXPECT_EQ(number_in(*second, "first_pixel"), 0xFF000099u);
}

TEST_F(EngineFrames, AFrameWhoseFileIsTooShortIsReportedUnreadable) {
    std::uint32_t surface = create("app-1");
    MemoryPixels pixels(4, 4, 16, 0);
    ::ftruncate(pixels.fd, 16);
    std::uint64_t buffer = import(surface, pixels);
    submit(surface, buffer);
    auto record = submitted(surface, 1);
    ASSERT_TRUE(record);
    EXPECT_EQ(text_in(*record, "checksum"), "unreadable");
}

TEST_F(EngineFrames, FramesAreNumberedPerSurfaceFromOneAndReportedOnTheMonotonicClock) {
    std::uint32_t a = create("app-1");
    std::uint32_t b = create("app-2");
    MemoryPixels pixels(2, 2, 8, 0);
    std::uint64_t on_a = import(a, pixels);
    std::uint64_t on_b = import(b, pixels);
    std::uint64_t before = monotonic_ns();
    submit(a, on_a);
    submit(a, on_a);
    submit(b, on_b);
    submit(a, on_a);
    ASSERT_TRUE(client->pump_until_called("presented", 4));
    std::uint64_t after = monotonic_ns();

    std::vector<std::vector<std::uint64_t>> done;
    for (const Call& call : client->recorder().named("frame_done")) done.push_back(call.numbers);
    EXPECT_EQ(done, (std::vector<std::vector<std::uint64_t>>{{a, 1}, {a, 2}, {b, 1}, {a, 3}}));
    for (const Call& presented : client->recorder().named("presented")) {
        EXPECT_GE(presented.numbers[2], before);
        EXPECT_LE(presented.numbers[2], after);
        EXPECT_EQ(presented.numbers[3], 16666667u);
        EXPECT_GE(std::int32_t(presented.numbers[4]), 0) << "shown";
    }
    // Each frame is done before it is presented.
    std::vector<std::string> order;
    for (const Call& call : client->recorder().calls) {
        if (call.name == "frame_done" || call.name == "presented") order.push_back(call.name);
    }
    EXPECT_EQ(order[0], "frame_done");
    EXPECT_EQ(order[1], "presented");
}

TEST_F(EngineFrames, ReportsCanBeWithheldOrTellOfDiscardedFrames) {
    std::uint32_t surface = create("app-1");
    MemoryPixels pixels(2, 2, 8, 0);
    std::uint64_t buffer = import(surface, pixels);
    ASSERT_TRUE(broker->command("reports discarded"));
    submit(surface, buffer);
    ASSERT_TRUE(client->pump_until_called("presented"));
    EXPECT_EQ(std::int32_t(client->recorder().named("presented")[0].numbers[4]), -1);

    ASSERT_TRUE(broker->command("reports none"));
    submit(surface, buffer);
    ASSERT_TRUE(submitted(surface, 2));
    ASSERT_TRUE(broker->command("frame_done " + std::to_string(surface) + " 2"));
    ASSERT_TRUE(client->pump_until_called("frame_done", 2));
    EXPECT_EQ(client->recorder().named("presented").size(), 1u);
}

TEST_F(EngineFrames, TheBufferANewOneSupersedesIsReleased) {
    std::uint32_t surface = create("app-1");
    MemoryPixels first(2, 2, 8, 0), second(2, 2, 8, 4);
    std::uint64_t a = import(surface, first);
    std::uint64_t b = import(surface, second);
    submit(surface, a);
    submit(surface, a);  // the same buffer again: nothing to give back
    submit(surface, b);
    submit(surface, a);
    ASSERT_TRUE(client->pump_until_called("presented", 4));
    ASSERT_TRUE(client->pump_until_called("released", 2));
    std::vector<std::vector<std::uint64_t>> released;
    for (const Call& call : client->recorder().named("released")) released.push_back(call.numbers);
    EXPECT_EQ(released, (std::vector<std::vector<std::uint64_t>>{{surface, a}, {surface, b}}));

    ASSERT_TRUE(broker->command("releases never"));
    submit(surface, b);
    ASSERT_TRUE(client->pump_until_called("presented", 5));
    // A release sent with the presentation would be queued before this answer.
    ASSERT_TRUE(client->round_trip());
    if (client->readable(0)) client->dispatch();
    EXPECT_EQ(client->recorder().named("released").size(), 2u);
}

TEST_F(EngineFrames, SubmitCallsCarryTheirCropDamageBoxTransformAndFence) {
    std::uint32_t surface = create("app-1");
    MemoryPixels pixels(2, 2, 8, 0);
    std::uint64_t buffer = import(surface, pixels);
    int fence = ::memfd_create("fence", MFD_CLOEXEC);
    VELMORA_ENTRY(library, velmora_surface_submit_fenced)
    (client->handle(), surface, buffer, 1, 2, 3, 4, 5, 6, 7, 8, 99, 3, fence);
    ::close(fence);
    VELMORA_ENTRY(library, velmora_surface_submit_crop)
    (client->handle(), surface, buffer, 1, 1, 1, 1, 0, 0, 0, 0);
    auto fenced = submitted(surface, 1);
    auto cropped = submitted(surface, 2);
    ASSERT_TRUE(fenced && cropped);
    EXPECT_EQ(text_in(*fenced, "call"), "submit_fenced");
    EXPECT_EQ(*fenced->find("crop"), json::Value(json::Array{1, 2, 3, 4}));
    EXPECT_EQ(*fenced->find("damage"), json::Value(json::Array{5, 6, 7, 8}));
    EXPECT_EQ(number_in(*fenced, "box"), 99u);
    EXPECT_EQ(number_in(*fenced, "transform"), 3u);
    EXPECT_EQ(text_in(*fenced, "fence"), "valid");
    EXPECT_EQ(text_in(*cropped, "call"), "submit_crop");
    EXPECT_EQ(text_in(*cropped, "fence"), "none");
}

}  // namespace
}  // namespace velmora::stand_in
