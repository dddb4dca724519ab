#pragma once
// Publishing a committed frame: the client's buffer goes to the engine as its own dmabuf, as
// a GPU copy of its shared memory, or as a memory frame, with the box that changed; and the
// commit's frame callbacks wait for the engine's report of that frame.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/engine/surface_commit.hpp"

namespace velmora::compositor {

// A committed window frame, as the commit path hands it over.
struct FrameRecord {
    std::uint64_t answered_box = 0;
    BufferRef buffer;
    std::array<std::uint32_t, 4> crop{};  // width or height 0: the whole buffer
    std::uint32_t transform = 0;
    std::optional<BufferRect> damage;                           // in buffer pixels
    std::optional<std::pair<std::uint32_t, std::uint32_t>> shown_size;  // in pixels on the page
};

// The outcome: its low byte 0 nothing published, 1 the client's dmabuf shown, 2 a copy
// shown (with the copied fourcc in bits 32 to 63), 3 the frame waits.
using PublishOutcome = std::uint64_t;
inline constexpr std::uint8_t low_byte(PublishOutcome outcome) { return static_cast<std::uint8_t>(outcome & 0xff); }

PublishOutcome publish_frame(Frames& frames, const std::string& app_id, const FrameRecord& record);

// The box of the shown frame the commit changed; all zero when it cannot be trusted.
DamageBox damage_box(const ShownRecord* shown, const FrameRecord& record, std::uint32_t buffer_width,
                     std::uint32_t buffer_height);

// Upload slots that are gone: the engine forgets their imports.
void they_were_dropped(Frames& frames, const std::vector<UploadId>& ids);

using surface_commit::Published;

// Publishes a window's frame and keeps the record of what the engine shows: `outcome` is
// publish_frame's, the result what the commit's callbacks wait for.
Published publish_window_frame(Frames& frames, const std::string& app_id, const FrameRecord& record,
                               PublishOutcome& outcome);

// A commit's callbacks and feedbacks wait for the engine's report of its frame, or for its
// import; they are answered at once when the engine reports no frames or there is nothing to
// wait for.
void wait_for_the_frame(Frames& frames, const Published& published, CallbackList callbacks, FeedbackList feedbacks);

// The frame side of a surface commit: publishes the frame, then the commit's callbacks and
// feedbacks wait for the engine's report of it (a hidden window holds its callbacks), or are
// answered at once when the engine reports no frames.
PublishOutcome hand_over_the_commit(Frames& frames, const std::string& app_id, const FrameRecord& record,
                                    CallbackList callbacks, FeedbackList feedbacks);

}  // namespace velmora::compositor
