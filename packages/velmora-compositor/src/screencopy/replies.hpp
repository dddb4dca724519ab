#pragma once
// The answer to a screen copy's monitor shot, shared by both protocols.
#include <time.h>

#include <utility>

#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/screencopy/screencopy.hpp"

namespace velmora::compositor::screencopy::detail {

inline timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Writes the shot into the buffer and hands `answer` the frame with what came of it. A frame
// the client destroyed meanwhile is not answered and its buffer not written.
template <class Frame, class Answer>
casting::DeskReply write_and_answer(Frame frame, wayland::SharedResource buffer, Answer answer) {
    return [frame = std::move(frame), buffer = std::move(buffer),
            answer = std::move(answer)](Result<casting::shots::Desk, std::string> shot) {
        if (!frame.alive()) return;
        answer(frame, copied(buffer.live(), std::move(shot)));
    };
}

}  // namespace velmora::compositor::screencopy::detail
