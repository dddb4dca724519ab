#pragma once
// Watching the running compositor while a hostile peer works on it: its memory and threads
// sampled from /proc, the longest line a shell page gets, and whether the desktop still greets
// a new page and shows a new notification in time.
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/chrome_page.hpp"
#include "support/process_usage.hpp"
#include "velmora/dbus/connection.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor::testing {

struct Use {
    std::size_t rss = 0;  // bytes
    std::size_t threads = 0;
};

// What /proc says of the process now; nothing once it is gone.
inline std::optional<Use> use_of(pid_t pid) {
    const std::uint64_t rss = resident_bytes(pid);
    if (rss == 0) return std::nullopt;
    return Use{rss, thread_count(pid)};
}

// Samples a process every few milliseconds from construction to `peak()`.
class UseSampler {
public:
    explicit UseSampler(pid_t pid) : thread_([this, pid] {
        while (!done_) {
            if (const auto now = use_of(pid)) {
                std::lock_guard hold(lock_);
                peak_.rss = std::max(peak_.rss, now->rss);
                peak_.threads = std::max(peak_.threads, now->threads);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }) {}
    UseSampler(const UseSampler&) = delete;
    UseSampler& operator=(const UseSampler&) = delete;
    ~UseSampler() { stop(); }

    // The highest of each seen, sampling ended.
    Use peak() {
        stop();
        std::lock_guard hold(lock_);
        return peak_;
    }

private:
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::mutex lock_;
    Use peak_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

// Reads a page on a thread of its own: the longest line of each type, and whether a line has
// held a text since it was asked for.
class PageReader {
public:
    explicit PageReader(ChromePage& page) : page_(page), thread_([this] {
        while (!done_) {
            const auto line = page_.line(std::chrono::milliseconds(50));
            if (!line) continue;
            std::lock_guard hold(lock_);
            const std::string type = type_of(*line);
            auto& longest = longest_[type];
            longest = std::max(longest, line->size());
            for (auto& [text, seen] : wanted_)
                if (!seen && line->find(text) != std::string::npos) seen = true;
        }
    }) {}
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;
    ~PageReader() {
        done_ = true;
        thread_.join();
    }

    // From now on, lines are looked at for `text`.
    void want(const std::string& text) {
        std::lock_guard hold(lock_);
        wanted_.emplace_back(text, false);
    }
    bool seen(const std::string& text) {
        std::lock_guard hold(lock_);
        return std::any_of(wanted_.begin(), wanted_.end(), [&](const auto& w) { return w.first == text && w.second; });
    }
    // The longest line of the type so far, and the count starts again.
    std::size_t longest(const std::string& type) {
        std::lock_guard hold(lock_);
        return std::exchange(longest_[type], 0);
    }

private:
    ChromePage& page_;
    std::mutex lock_;
    std::map<std::string, std::size_t> longest_;
    std::vector<std::pair<std::string, bool>> wanted_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

// How long another page waits for its greeting.
inline std::chrono::milliseconds greeting_time(const RunningCompositor& compositor) {
    const auto start = std::chrono::steady_clock::now();
    ChromePage other(compositor.chrome_socket());
    other.say(R"({"type":"hello","protocol_version":1})");
    if (other.greeting().empty()) return velmora::testing::patience;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// How long a call on `bus` takes to show a line holding `text` on the reader's page; the
// client is connected already, so only the desktop's part is timed.
inline std::chrono::milliseconds time_to_show(PageReader& reader, dbus::Connection& bus, dbus::MethodCall call,
                                             const std::string& text) {
    reader.want(text);
    const auto start = std::chrono::steady_clock::now();
    if (!bus.call(std::move(call))) return velmora::testing::patience;
    if (!velmora::testing::eventually([&] { return reader.seen(text); })) return velmora::testing::patience;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// How long a notification sent now by another client takes to reach the reader's page.
inline std::chrono::milliseconds notification_time(PageReader& reader, dbus::Connection& bus,
                                                  const std::string& summary) {
    return time_to_show(reader, bus,
                        dbus::MethodCall{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify",
                                         dbus::pack(std::string("probe"), std::uint32_t{0}, std::string(), summary,
                                                    std::string(), std::vector<std::string>{}, dbus::VariantMap{},
                                                    std::int32_t{-1})},
                        "\"summary\":\"" + summary + "\"");
}

}  // namespace velmora::compositor::testing
