#include "velmora/compositor/notifications/icon_drawer.hpp"

#include <chrono>

#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor::notifications {

namespace {

std::size_t image_bytes(const host::notifications::IconSources& sources) {
    return sources.image ? sources.image->data.size() : 0;
}

}  // namespace

bool Waiting::enter(std::uint32_t id, std::size_t bytes) {
    bool warn = false;
    {
        std::lock_guard hold(lock_);
        if (drawings_ < most_drawings_waiting && bytes <= most_image_bytes_waiting - bytes_) {
            ++drawings_;
            bytes_ += bytes;
            refusing_ = false;
            return true;
        }
        warn = !refusing_;
        refusing_ = true;
    }
    // Once a burst: a flood would otherwise fill the log as well.
    if (warn) {
        log::warn(target, "a notification is shown without its icon: too many icons wait to be drawn",
                  {log::Field::plain("id", id)});
    }
    return false;
}

void Waiting::leave(std::size_t bytes) {
    std::lock_guard hold(lock_);
    --drawings_;
    bytes_ -= bytes;
}

IconDrawer::IconDrawer(std::weak_ptr<Store> store, host::tray::TrayIcons icons)
    : jobs_(nullptr), waiting_(std::make_shared<Waiting>()) {
    auto [sender, receiver] = thread_channel<IconJob>();
    jobs_ = std::move(sender);
    auto started = Thread::spawn_detached(
        "notification icons",
        [receiver = std::move(receiver), store = std::move(store), icons = std::move(icons), waiting = waiting_]() mutable {
            draw_icons(std::move(receiver), store, std::move(icons), *waiting);
        });
    check(started.ok(), "failed to spawn thread");
}

bool IconDrawer::draw(std::uint32_t id, std::uint64_t number, host::notifications::IconSources sources) const {
    const std::size_t bytes = image_bytes(sources);
    if (!waiting_->enter(id, bytes)) return false;
    if (jobs_.send(Drawing{id, number, std::move(sources)})) return true;
    waiting_->leave(bytes);
    return false;
}

void IconDrawer::retheme(std::optional<std::string> theme) const { jobs_.send(Retheme{std::move(theme)}); }

void draw_icons(ThreadReceiver<IconJob> jobs, const std::weak_ptr<Store>& store, host::tray::TrayIcons icons,
                Waiting& waiting) {
    // Icons given but not yet published: a burst of drawings goes out as one list, once the
    // queue is empty, not as one whole list per icon.
    bool due = false;
    for (;;) {
        std::optional<IconJob> job;
        if (due) {
            auto waited = jobs.receive_for(std::chrono::milliseconds(0));
            job = std::move(waited.message);
            if (!job) {
                due = false;
                if (const auto shared = store.lock()) {
                    std::lock_guard hold(shared->lock);
                    shared->publish();
                }
                if (waited.empty == ThreadReceiver<IconJob>::Empty::Closed) break;
                continue;
            }
        } else {
            job = jobs.receive();
            if (!job) break;
        }
        if (auto* retheme = std::get_if<Retheme>(&*job)) {
            icons.retheme(std::move(retheme->theme));
            continue;
        }
        const Drawing& drawing = std::get<Drawing>(*job);
        const auto shared = store.lock();
        bool wanted = false;
        if (shared) {
            std::lock_guard hold(shared->lock);
            // A notification replaced, closed or evicted meanwhile needs no icon.
            wanted = shared->notifications.awaits_icon(drawing.id, drawing.number);
        }
        std::optional<std::string> icon;
        if (wanted) icon = host::notifications::icon_of(drawing.sources, icons);
        waiting.leave(image_bytes(drawing.sources));
        if (!wanted) continue;
        // Also without an icon: the one it replaced, shown meanwhile, goes.
        std::lock_guard hold(shared->lock);
        if (shared->notifications.give_icon(drawing.id, drawing.number, std::move(icon))) due = true;
    }
}

}  // namespace velmora::compositor::notifications
