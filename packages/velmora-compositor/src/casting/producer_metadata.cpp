/*
 * Fills the metadata blocks a PipeWire buffer carries: the header with timestamp and sequence, the
 * damaged rectangles, and the cursor. write_metadata looks up each block by type, skips any the
 * buffer lacks or that has no memory, and hands damage and cursor to helpers that never write past
 * the block's size. The cursor image comes from the shared arrow and is copied only when it fits
 * behind the cursor record.
 */
#include "velmora/compositor/casting/producer_metadata.hpp"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>

namespace velmora::compositor::casting::producer {

namespace {

// A meta of that type with memory behind it.
spa_meta* meta_of(spa_buffer& buffer, std::uint32_t type) {
    // The first block of the type that has memory wins; null when there is none.
    for (std::uint32_t i = 0; i < buffer.n_metas; ++i) {
        spa_meta& meta = buffer.metas[i];
        if (meta.type == type && meta.data != nullptr) return &meta;
    }
    return nullptr;
}

void write_damage(spa_meta& meta, const std::vector<BufferRect>& damage) {
    // Room is how many regions fit. A 160-byte block of 16-byte regions holds 10, and damage past
    // the tenth rectangle is dropped.
    const std::size_t room = meta.size / sizeof(spa_meta_region);
    auto* regions = static_cast<spa_meta_region*>(meta.data);
    std::size_t written = 0;
    for (const BufferRect& rect : damage) {
        if (written == room) break;
        regions[written++].region = {{rect.x, rect.y}, {std::uint32_t(rect.width), std::uint32_t(rect.height)}};
    }
    // A zero region ends the list when there is room for one.
    if (written < room) regions[written] = spa_meta_region{};
}

void write_cursor(spa_meta& meta, const CursorState& state, const cursor::Arrow& arrow) {
    if (meta.size < sizeof(spa_meta_cursor)) return;
    auto* cursor = static_cast<spa_meta_cursor*>(meta.data);
    // State 0 is hidden: id 0 says there is no cursor, and the other fields are left as they were.
    if (state.state == 0) {
        cursor->id = 0;
        return;
    }
    cursor->id = 1;
    cursor->flags = 0;
    cursor->position = {state.x, state.y};
    cursor->hotspot = {arrow.hotspot_x, arrow.hotspot_y};
    const std::size_t image = arrow.pixels.size();
    // The bitmap header and its pixels follow the cursor record in the same block. When they do
    // not fit, bitmap_offset 0 sends the position and hotspot without an image.
    if (meta.size < sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + image) {
        cursor->bitmap_offset = 0;
        return;
    }
    cursor->bitmap_offset = sizeof(spa_meta_cursor);
    auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
    bitmap->format = SPA_VIDEO_FORMAT_BGRA;
    bitmap->size = {std::uint32_t(arrow.width), std::uint32_t(arrow.height)};
    bitmap->stride = arrow.width * 4;
    bitmap->offset = sizeof(spa_meta_bitmap);
    std::memcpy(SPA_PTROFF(bitmap, bitmap->offset, void), arrow.pixels.data(), image);
}

}  // namespace

void write_metadata(spa_buffer& buffer, const Ready& frame, std::uint64_t sequence, std::int64_t now_ns,
                    const cursor::Arrow& arrow) {
    // The header is written only when the block holds a whole spa_meta_header; pts is the caller's
    // clock and seq the caller's count.
    if (spa_meta* meta = meta_of(buffer, SPA_META_Header); meta && meta->size >= sizeof(spa_meta_header)) {
        auto* header = static_cast<spa_meta_header*>(meta->data);
        header->flags = 0;
        header->offset = 0;
        header->pts = now_ns;
        header->dts_offset = 0;
        header->seq = sequence;
    }
    if (spa_meta* meta = meta_of(buffer, SPA_META_VideoDamage)) write_damage(*meta, frame.damage);
    // Only hidden and at-a-position speak of the cursor; the other states leave it as it was.
    if (spa_meta* meta = meta_of(buffer, SPA_META_Cursor); meta && frame.cursor.state <= 1)
        write_cursor(*meta, frame.cursor, arrow);
}

}  // namespace velmora::compositor::casting::producer
