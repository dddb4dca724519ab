#pragma once
// What the capture tests share: a capturer that writes down every call, and captured frames
// in memory made from bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmora/compositor/casting/captures.hpp"
#include "velmora/compositor/engine/engine.hpp"

namespace velmora::compositor::casting::fakes {

class RecordingCapturer : public Capturer {
public:
    Result<std::uint32_t, std::string> start(std::int64_t display, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t rate) override {
        calls.push_back("start " + std::to_string(display) + " " + std::to_string(width) + "x" +
                        std::to_string(height) + " @" + std::to_string(rate));
        if (refused.contains(display)) return fail(refused.at(display));
        return ++handles;
    }
    Result<std::uint32_t, std::string> start_browser_window(const std::string& window, std::uint32_t) override {
        calls.push_back("start window " + window);
        return ++handles;
    }
    void resize(std::uint32_t handle, std::uint32_t width, std::uint32_t height) override {
        calls.push_back("resize " + std::to_string(handle) + " " + std::to_string(width) + "x" +
                        std::to_string(height));
    }
    void stop(std::uint32_t handle) override { calls.push_back("stop " + std::to_string(handle)); }
    void release(std::uint32_t handle, std::uint64_t token) override {
        calls.push_back("release " + std::to_string(handle) + " " + std::to_string(token));
    }

    std::vector<std::string> taken() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    std::map<std::int64_t, std::string> refused;  // display → why its start fails
    std::uint32_t handles = 0;
};

// A frame in a memfd holding exactly `bytes`.
inline CapturedFrame memory_frame(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t stride, std::uint32_t fourcc) {
    const int fd = ::memfd_create("velmora-test-frame", MFD_CLOEXEC);
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) ::abort();
    CapturedFrame frame;
    frame.buffer = CapturedMemory{std::make_shared<const OwnedFd>(fd), stride};
    frame.width = width;
    frame.height = height;
    frame.fourcc = fourcc;
    return frame;
}

// One opaque pixel value for every pixel of a w × h frame, B G R A.
inline std::vector<std::uint8_t> filled(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> bgra) {
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = bgra[i % 4];
    return bytes;
}

}  // namespace velmora::compositor::casting::fakes
