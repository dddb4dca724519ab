#pragma once
// Notification icons made off the bus threads: one worker decodes, scales and encodes each
// image and looks icon names up in the theme (file reads), in the order asked, then gives the
// icon to the stored notification and publishes the list again. Bus methods only queue.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/host/notifications/notifications.hpp"

namespace velmora::compositor::notifications {

struct Store;

// Past either bound a notification is shown without its icon: a flood of images cannot grow
// the queue, whose drawings each hold their caller's pixels until drawn.
inline constexpr std::size_t most_drawings_waiting = 32;
inline constexpr std::size_t most_image_bytes_waiting = std::size_t{64} << 20;

struct Drawing {
    std::uint32_t id = 0;
    std::uint64_t number = 0;
    host::notifications::IconSources sources;
};
// Names are looked up in this theme from the next drawing on.
struct Retheme {
    std::optional<std::string> theme;
};
using IconJob = std::variant<Drawing, Retheme>;

// What waits in the worker's queue; shared by the drawer and the worker.
class Waiting {
public:
    // Counts a drawing of an image of `bytes` in, unless a bound would be passed.
    bool enter(std::uint32_t id, std::size_t bytes);
    void leave(std::size_t bytes);

private:
    std::mutex lock_;
    std::size_t drawings_ = 0;
    std::size_t bytes_ = 0;
    bool refusing_ = false;  // warned of since the queue last took one
};

// The queueing side. Copies share the queue.
class IconDrawer {
public:
    // Starts the worker, which ends when the last copy is gone.
    IconDrawer(std::weak_ptr<Store> store, host::tray::TrayIcons icons);

    // Queues the icon of the notification admitted as `number`; when too much waits already,
    // logs a warning, queues nothing and says false (the notification is to go without).
    bool draw(std::uint32_t id, std::uint64_t number, host::notifications::IconSources sources) const;
    void retheme(std::optional<std::string> theme) const;

private:
    ThreadSender<IconJob> jobs_;
    std::shared_ptr<Waiting> waiting_;
};

// The worker's body: draws until every drawer is gone.
void draw_icons(ThreadReceiver<IconJob> jobs, const std::weak_ptr<Store>& store, host::tray::TrayIcons icons,
                Waiting& waiting);

}  // namespace velmora::compositor::notifications
