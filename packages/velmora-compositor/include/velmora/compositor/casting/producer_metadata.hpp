#pragma once
// The metadata a queued cast frame carries: header, damage and cursor.
#include <cstdint>
#include <vector>

#include "velmora/compositor/casting/arrow.hpp"
#include "velmora/compositor/casting/messages.hpp"

struct spa_buffer;

namespace velmora::compositor::casting::producer {

// A filled frame waiting for the stream's process step.
struct Ready {
    std::vector<BufferRect> damage;
    CursorState cursor;
    BufferId buffer = 0;
};

// Writes what the buffer has room for; metas it lacks are skipped.
void write_metadata(spa_buffer& buffer, const Ready& frame, std::uint64_t sequence, std::int64_t now_ns,
                    const cursor::Arrow& arrow);

}  // namespace velmora::compositor::casting::producer
