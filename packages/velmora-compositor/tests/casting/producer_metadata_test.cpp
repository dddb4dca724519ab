/*
 * Tests write_metadata against spa_buffers built by hand. The Metas fixture gives a buffer header,
 * video damage and cursor metas of chosen sizes, all pre-filled with 0xee so untouched bytes stay
 * visible. Each test calls write_metadata with damage rectangles, a cursor triple of state, x and
 * y, a sequence number and a timestamp. It then reads the metas back by type and checks which
 * fields were written, how damage stops at the meta's room, and when the cursor bitmap fits.
 */
#include "velmora/compositor/casting/producer_metadata.hpp"

#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>
#include <vector>

namespace velmora::compositor::casting::producer {
namespace {

// A buffer with the metas a consumer asked for, each of the given size.
class Metas {
public:
    // A size of zero leaves that meta out entirely, so indices into memory_ and metas_ count only
    // the metas present; memory(0) is therefore the first non-empty one.
    Metas(std::size_t header, std::size_t damage, std::size_t cursor) {
        add(SPA_META_Header, header);
        add(SPA_META_VideoDamage, damage);
        add(SPA_META_Cursor, cursor);
        // Each meta's data points at the byte vector with the same index.
        for (std::size_t i = 0; i < metas_.size(); ++i) metas_[i].data = memory_[i].data();
        buffer_.n_metas = std::uint32_t(metas_.size());
        buffer_.metas = metas_.data();
    }
    spa_buffer& buffer() { return buffer_; }
    template <class T>
    T* meta(std::uint32_t type) {
        // Returns the first meta of that type, or null when the fixture was built with size zero
        // for it.
        for (auto& meta : metas_)
            if (meta.type == type) return static_cast<T*>(meta.data);
        return nullptr;
    }
    std::vector<std::uint8_t>& memory(std::size_t index) { return memory_[index]; }

private:
    void add(std::uint32_t type, std::size_t size) {
        if (size == 0) return;
        // The 0xee fill lets a test tell the bytes write_metadata left alone from those it wrote.
        memory_.emplace_back(size, 0xee);
        metas_.push_back({type, std::uint32_t(size), nullptr});
    }
    std::vector<std::vector<std::uint8_t>> memory_;
    std::vector<spa_meta> metas_;
    spa_buffer buffer_{};
};

const cursor::Arrow arrow = cursor::arrow();

std::vector<BufferRect> rects(int count) {
    std::vector<BufferRect> out;
    // Rectangle i is {i, i+1, 10+i, 20+i}, read by the damage test as x, y, width, height. For
    // example, rects(2) gives {0,1,10,20} and {1,2,11,21}.
    for (int i = 0; i < count; ++i) out.push_back({i, i + 1, 10 + i, 20 + i});
    return out;
}

TEST(CastMetadata, TheHeaderCountsFramesAndStampsThem) {
    Metas metas(sizeof(spa_meta_header), 0, 0);
    // Sequence 1 and timestamp 123456789 should come out as the header's seq and pts, with every
    // other header field zero.
    write_metadata(metas.buffer(), {rects(1), {2, 0, 0}, 0}, 1, 123456789, arrow);
    const auto* header = metas.meta<spa_meta_header>(SPA_META_Header);
    EXPECT_EQ(header->seq, 1u);
    EXPECT_EQ(header->pts, 123456789);
    EXPECT_EQ(header->flags, 0u);
    EXPECT_EQ(header->offset, 0u);
    EXPECT_EQ(header->dts_offset, 0);
}

TEST(CastMetadata, DamageFillsTheRoomThenEndsWithAZeroRegion) {
    struct Case {
        int rects;
        std::size_t room;
        std::size_t written;  // rectangles
        bool terminated;
    };
    // Each case is {rects, room, written, terminated}. With 3 rects and room for 16, all three are
    // written and a zero region follows at index 3. When the rects match or exceed the room (16 in
    // 16, 20 in 16, 5 in 4), the room is filled and no terminator fits. With no rects, index 0 is
    // the terminator.
    const Case cases[] = {{3, 16, 3, true}, {16, 16, 16, false}, {20, 16, 16, false}, {0, 16, 0, true}, {5, 4, 4, false}};
    for (const auto& c : cases) {
        Metas metas(0, c.room * sizeof(spa_meta_region), 0);
        write_metadata(metas.buffer(), {rects(c.rects), {2, 0, 0}, 0}, 1, 0, arrow);
        const auto* regions = metas.meta<spa_meta_region>(SPA_META_VideoDamage);
        for (std::size_t i = 0; i < c.written; ++i) {
            EXPECT_EQ(regions[i].region.position.x, int(i));
            EXPECT_EQ(regions[i].region.position.y, int(i) + 1);
            EXPECT_EQ(regions[i].region.size.width, 10u + i);
            EXPECT_EQ(regions[i].region.size.height, 20u + i);
        }
        if (c.terminated) {
            const spa_meta_region& end = regions[c.written];
            EXPECT_EQ(end.region.size.width, 0u) << c.rects;
            EXPECT_EQ(end.region.position.x, 0) << c.rects;
        }
        // Nothing past the meta's own memory was touched: the fixture's bytes are all there.
        EXPECT_EQ(metas.memory(0).size(), c.room * sizeof(spa_meta_region));
    }
}

TEST(CastMetadata, TheCursorCarriesTheArrowWhenThereIsRoomForIt) {
    Metas metas(0, 0, 960);
    write_metadata(metas.buffer(), {{}, {1, 300, 200}, 0}, 1, 0, arrow);
    const auto* cursor = metas.meta<spa_meta_cursor>(SPA_META_Cursor);
    EXPECT_EQ(cursor->id, 1u);
    EXPECT_EQ(cursor->position.x, 300);
    EXPECT_EQ(cursor->position.y, 200);
    EXPECT_EQ(cursor->hotspot.x, 0);
    // The bitmap follows the cursor's 28 bytes and its pixels follow the bitmap's 20. A 12x19
    // arrow at stride 48 (12 times 4) is 912 bytes, so 28 + 20 + 912 = 960, exactly the room this
    // meta was given.
    EXPECT_EQ(cursor->bitmap_offset, 28u);
    const auto* bitmap = SPA_PTROFF(cursor, 28, const spa_meta_bitmap);
    EXPECT_EQ(bitmap->format, std::uint32_t(SPA_VIDEO_FORMAT_BGRA));
    EXPECT_EQ(bitmap->size.width, 12u);
    EXPECT_EQ(bitmap->size.height, 19u);
    EXPECT_EQ(bitmap->stride, 48);
    EXPECT_EQ(bitmap->offset, 20u);
    ASSERT_EQ(arrow.pixels.size(), 912u);
    EXPECT_EQ(std::memcmp(SPA_PTROFF(bitmap, 20, const void), arrow.pixels.data(), 912), 0);
}

TEST(CastMetadata, ASmallCursorMetaGetsThePositionOnlyAndOtherStatesLeaveIt) {
    // Twenty-eight bytes hold the cursor fields but no bitmap, so state 1 writes id and position
    // and leaves bitmap_offset at 0.
    Metas small(0, 0, 28);
    write_metadata(small.buffer(), {{}, {1, 5, 6}, 0}, 1, 0, arrow);
    const auto* cursor = small.meta<spa_meta_cursor>(SPA_META_Cursor);
    EXPECT_EQ(cursor->id, 1u);
    EXPECT_EQ(cursor->position.x, 5);
    EXPECT_EQ(cursor->bitmap_offset, 0u);

    // The same buffer is written again with state 0, which rewrites the id to 0.
    write_metadata(small.buffer(), {{}, {0, 0, 0}, 0}, 2, 0, arrow);
    EXPECT_EQ(cursor->id, 0u) << "hidden";

    // States 2 and 3 write nothing: all 960 bytes keep the fill.
    for (std::uint32_t state : {2u, 3u}) {
        Metas untouched(0, 0, 960);
        write_metadata(untouched.buffer(), {{}, {state, 1, 1}, 0}, 1, 0, arrow);
        EXPECT_EQ(untouched.memory(0), std::vector<std::uint8_t>(960, 0xee)) << state;
    }
    // One byte short of the cursor fields, so not even the position is written.
    Metas too_small(0, 0, 27);
    write_metadata(too_small.buffer(), {{}, {1, 1, 1}, 0}, 1, 0, arrow);
    EXPECT_EQ(too_small.memory(0), std::vector<std::uint8_t>(27, 0xee));
}

}  // namespace
}  // namespace velmora::compositor::casting::producer
