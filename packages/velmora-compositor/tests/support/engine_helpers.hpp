/*
 * Runs the frame side in this process against a test engine broker. EngineFrames starts a broker,
 * an EventLoop and Frames with a RecordingDesk, then loads an engine library build by path and
 * joins it to the broker's socket; tests then drive it with pump_until or pump_for and read
 * broker->records. RecordingDesk writes what Frames asks of it into a shared Log, and
 * CountedCallback and CountedFeedback count into a shared Answers, so tests can read both after
 * the objects are handed over or destroyed. MemfdBuffer supplies shm client buffers, and
 * CopyingRenderer copies their rows into the target and keeps each copy.
 */
#pragma once
// The frame side against the stand-in engine, in this process: a broker of the test's own, a
// session joined to it through a build of the stand-in library opened by path, a Desk that
// records what it is asked, client buffers in memfds, and callbacks that count their answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmora/compositor/engine/engine_pump.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/engine/shm_upload.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/testing/eventually.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor::testing {

using stand_in::EngineBroker;
using stand_in::EngineLibrary;

// What the frame side asked of its neighbours.
class RecordingDesk : public Desk {
public:
    // Shared with the test through shared_ptr, so entries stay readable once Frames owns the desk.
    struct Log {
        std::vector<protocol::HostMessage> told;
        std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> configured;
        std::vector<std::string> forgotten;
        std::vector<std::pair<std::string, bool>> suspended;
        std::vector<PointerBinding> bindings;
        // Plain counters, since these calls carry nothing worth keeping.
        int displays_changed = 0;
        int restated = 0;
        int lost = 0;
    };
    explicit RecordingDesk(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    void tell(protocol::HostMessage message) override { log_->told.push_back(std::move(message)); }
    void configured(const std::string& app_id, std::uint32_t width, std::uint32_t height,
                    const event::Configure&) override {
        log_->configured.emplace_back(app_id, std::pair(width, height));
    }
    // Always reports a scale of 1.0.
    double output_scale() const override { return 1.0; }
    void copied(event::Copied) override {}
    // Answers with whatever the test put in log->bindings; the displays are ignored.
    std::vector<PointerBinding> pointer_bindings(const std::vector<Display>&) override { return log_->bindings; }
    void displays_changed() override { ++log_->displays_changed; }
    void captured(event::Captured) override {}
    void capture_ended(std::uint32_t) override {}
    void presented(const std::string&, std::uint64_t, const std::optional<event::Shown>& shown,
                   std::optional<PresentedFeedbacks> waiting) override {
        // With no feedbacks waiting there is nothing to answer; otherwise each feedback is told
        // presented when the frame was shown, or discarded when it was not.
        if (!waiting) return;
        for (auto& feedback : waiting->feedbacks) shown ? feedback->presented(*shown) : feedback->discarded();
    }
    void suspend_toplevel(const std::string& app_id, bool suspended) override {
        log_->suspended.emplace_back(app_id, suspended);
    }
    void lose_the_engine() override { ++log_->lost; }
    void restate_to_the_engine() override { ++log_->restated; }
    void window_forgotten(const std::string& app_id) override { log_->forgotten.push_back(app_id); }
    // Answers each close with one AppClosed message for that app, which goes back to the caller.
    std::vector<protocol::HostMessage> closed(const std::string& app_id) override {
        return {protocol::HostMessage(protocol::HostMessage::AppClosed{app_id})};
    }

private:
    std::shared_ptr<Log> log_;
};

// A client's shm buffer in a pool of its own, filled with one colour or a pattern.
class MemfdBuffer : public ClientBuffer {
public:
    // The pool may be larger than the image, with offset placing the image inside it; format is
    // stored in the layout as given.
    MemfdBuffer(std::int32_t width, std::int32_t height, std::int32_t stride, std::size_t pool_size,
                std::int32_t offset = 0, std::uint32_t format = 1)
        : layout_{width, height, stride, offset, format}, size_(pool_size) {
        // The pool is a memfd sized to pool_size and mapped shared, so writes through pool_ are
        // what read_pool hands out.
        fd_ = ::memfd_create("test-pool", MFD_CLOEXEC);
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) std::abort();
        pool_ = static_cast<std::uint8_t*>(::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    }
    static std::shared_ptr<MemfdBuffer> sized(std::int32_t width, std::int32_t height) {
        // Stride is width × 4 and the pool holds exactly height rows; for example, 3 × 2 gives a
        // stride of 12 and a 24-byte pool.
        return std::make_shared<MemfdBuffer>(width, height, width * 4, std::size_t(width) * 4 * height);
    }
    ~MemfdBuffer() override {
        ::munmap(pool_, size_);
        ::close(fd_);
    }

    // Counts releases so tests can see when the frame side gave the buffer back.
    void release() override { ++releases; }
    std::optional<ShmLayout> shm() const override { return layout_; }
    // Hands over the whole pool, not just the image; readers apply the offset and stride from
    // shm().
    bool read_pool(const std::function<void(std::span<const std::uint8_t>)>& read) override {
        read(std::span<const std::uint8_t>(pool_, size_));
        return true;
    }

    // Pixel (x, y) of the buffer, as 32-bit words in memory order.
    void fill(const std::function<std::uint32_t(std::int32_t, std::int32_t)>& pixel) {
        for (std::int32_t y = 0; y < layout_.height; ++y)
            for (std::int32_t x = 0; x < layout_.width; ++x) {
                const std::uint32_t value = pixel(x, y);
                // The byte address is offset + y × stride + x × 4; with stride 12, pixel (1, 2)
                // starts 28 bytes past the offset.
                std::memcpy(pool_ + layout_.offset + y * layout_.stride + x * 4, &value, 4);
            }
    }
    // The rows as a memory frame holds them (width × 4 bytes each).
    std::vector<std::uint8_t> rows() const {
        std::vector<std::uint8_t> out;
        // Skips any padding between width × 4 and the stride, so the result matches a tightly
        // packed frame.
        for (std::int32_t y = 0; y < layout_.height; ++y) {
            const std::uint8_t* row = pool_ + layout_.offset + y * layout_.stride;
            out.insert(out.end(), row, row + layout_.width * 4);
        }
        return out;
    }

    int releases = 0;

private:
    ShmLayout layout_;
    std::size_t size_;
    int fd_ = -1;
    std::uint8_t* pool_ = nullptr;
};

// Counts its answers into shared counters, so they outlive the object.
struct Answers {
    // done counts frame callbacks, while discarded and presented count the two feedback outcomes.
    int done = 0;
    int discarded = 0;
    int presented = 0;
};
// Each answer only increments the shared counter; the time it is given is ignored.
class CountedCallback : public FrameCallback {
public:
    explicit CountedCallback(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
    void done(std::uint32_t) override { ++answers_->done; }

private:
    std::shared_ptr<Answers> answers_;
};
class CountedFeedback : public PresentationFeedback {
public:
    explicit CountedFeedback(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
    void discarded() override { ++answers_->discarded; }
    void presented(const event::Shown&) override { ++answers_->presented; }

private:
    std::shared_ptr<Answers> answers_;
};
// All count callbacks feed the same Answers; for example, count 3 raises done by 3 once all are
// answered.
inline CallbackList callbacks(const std::shared_ptr<Answers>& answers, int count = 1) {
    CallbackList list;
    for (int i = 0; i < count; ++i) list.push_back(std::make_unique<CountedCallback>(answers));
    return list;
}
inline FeedbackList feedbacks(const std::shared_ptr<Answers>& answers, int count = 1) {
    FeedbackList list;
    for (int i = 0; i < count; ++i) list.push_back(std::make_unique<CountedFeedback>(answers));
    return list;
}

// A headless renderer that copies the client's rows into the target's first plane, as the
// GPU would draw them, and keeps what it drew.
class CopyingRenderer : public Renderer {
public:
    // The target's pixels as 32-bit words, as read back after the copy, together with the damage
    // the copy was given.
    struct Copy {
        std::vector<std::uint32_t> pixels;
        std::optional<BufferRect> damage;
    };
    explicit CopyingRenderer(std::filesystem::path node) : node_(std::move(node)) {}

    // Like a GPU that reads only linear 32-bit buffers.
    Result<Unit, std::string> import_dmabuf(const Dmabuf& dmabuf) override {
        // Counts every import attempt, accepted or not; only linear (modifier 0) ARGB8888 or
        // XRGB8888 buffers succeed.
        ++imports;
        if (dmabuf.modifier == 0 && (dmabuf.fourcc == fourcc::argb8888 || dmabuf.fourcc == fourcc::xrgb8888))
            return Unit{};
        return fail(std::string("not a format this GPU reads"));
    }
    int imports = 0;
    std::optional<std::filesystem::path> node() const override { return node_; }
    // Offers no render modifiers for any format.
    std::vector<std::uint64_t> render_modifiers(std::uint32_t) const override { return {}; }
    std::vector<wayland::DmabufFormat> import_formats() const override {
        return {{fourcc::argb8888, 0}, {fourcc::xrgb8888, 0}};
    }
    Result<OwnedFd, CopyError> copy(ClientBuffer& buffer, const BufferShape& shape, const Dmabuf& target,
                                    std::optional<BufferRect> damage, CachedTexture&, bool) override {
        // Treats the target as tightly packed at width × 4 bytes per row; for example, 4 × 3 maps
        // 48 bytes.
        const std::size_t length = std::size_t(shape.width) * 4 * shape.height;
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, target.planes.at(0).fd.get(), 0);
        if (mapped == MAP_FAILED) return fail(CopyError{CopyError::Kind::Gles, "the target would not map"});
        // The buffer must be an shm buffer for this renderer, because its layout is read directly.
        const auto layout = *buffer.shm();
        buffer.read_pool([&](std::span<const std::uint8_t> pool) {
            // Copies row by row so the source offset and stride are applied while the rows are
            // written back to back in the target.
            for (std::uint32_t y = 0; y < shape.height; ++y)
                std::memcpy(static_cast<std::uint8_t*>(mapped) + y * shape.width * 4,
                            pool.data() + layout.offset + y * layout.stride, shape.width * 4);
        });
        // The kept pixels are read back from the mapped target, so they show what actually landed
        // there.
        Copy copy{std::vector<std::uint32_t>(shape.width * shape.height), damage};
        std::memcpy(copy.pixels.data(), mapped, length);
        ::munmap(mapped, length);
        copies->push_back(std::move(copy));
        // Returns an empty fd.
        return OwnedFd();
    }

    // Held through a shared_ptr so a test can keep reading the copies after the renderer is handed
    // over.
    std::shared_ptr<std::vector<Copy>> copies = std::make_shared<std::vector<Copy>>();

private:
    std::filesystem::path node_;
};

// Aborts when no loop can be created, since no test can go on without one.
inline EventLoop new_loop() {
    auto loop = EventLoop::create();
    if (!loop) std::abort();
    return std::move(loop).value();
}

// A broker, a loop and the frame side joined to the broker through one library build.
class EngineFrames {
public:
    // If the broker fails to start or the library fails to load, this adds a test failure and
    // returns early, leaving broker, frames or frames->engine empty.
    explicit EngineFrames(EngineLibrary build = EngineLibrary::Full, std::filesystem::path socket = {})
        : loop(new_loop()), log(std::make_shared<RecordingDesk::Log>()) {
        auto started = EngineBroker::start(socket);
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        broker.emplace(std::move(started).value());
        frames = std::make_unique<Frames>(loop, std::make_unique<RecordingDesk>(log));
        // Loads the chosen library build by path and connects it to this broker's socket.
        auto session = EngineSession::load_library(stand_in::engine_library(build).string(), broker->socket().string());
        if (!session) {
            ADD_FAILURE() << session.error().message();
            return;
        }
        frames->engine.emplace(std::move(session).value());
    }

    // Valid only after a successful construction, because it dereferences the engine optional.
    EngineSession& session() { return *frames->engine; }

    // Pumps the engine until `done` holds or `limit` passes.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = velmora::testing::patience) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            // Gives up when the engine is missing or no longer joined, since pumping could not
            // make progress.
            if (!frames->engine || !frames->engine->joined()) return false;
            pollfd ready{frames->engine->fd(), POLLIN, 0};
            ::poll(&ready, 1, 10);
            pump_the_engine(*frames);
        }
        return true;
    }
    // Pumps what has come within `span`.
    void pump_for(std::chrono::milliseconds span) {
        // A predicate that never holds makes pump_until run to the time limit, ending early only
        // if the engine is lost.
        pump_until([] { return false; }, span);
    }
    // The broker's records of the event, after waiting for at least `count` of them.
    std::vector<json::Value> records(const std::string& event, std::size_t count = 1) {
        std::vector<json::Value> found;
        // Polls the broker until at least count records exist; if the wait gives up, whatever was
        // last seen is returned, which may be fewer.
        velmora::testing::eventually([&] {
            found = broker->records(event);
            return found.size() >= count;
        });
        return found;
    }

    // Members are destroyed in reverse order, so frames goes before the broker and the loop it was
    // built with.
    EventLoop loop;
    std::shared_ptr<RecordingDesk::Log> log;
    std::optional<EngineBroker> broker;
    std::unique_ptr<Frames> frames;
};

}  // namespace velmora::compositor::testing
