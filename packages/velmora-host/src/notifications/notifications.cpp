#include "velmora/host/notifications/notifications.hpp"

#include <algorithm>
#include <limits>

#include "velmora/host/file_bytes.hpp"
#include "velmora/regular_file.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::notifications {

namespace {

std::vector<protocol::NotificationAction> shown(const std::vector<std::string>& flat, bool has_origin,
                                                bool& clickable) {
    std::vector<protocol::NotificationAction> actions;
    clickable = false;
    // The callers refuse more actions and longer keys; these checks only keep the store bounded.
    for (std::size_t at = 0; at + 1 < flat.size() && actions.size() < most_actions; at += 2) {
        const std::string& key = flat[at];
        if (key.size() > key_limit) continue;
        if (has_origin && key == "settings") continue;
        if (key == "default") {
            clickable = true;
            continue;
        }
        actions.push_back(protocol::NotificationAction{key, utf8::cut(flat[at + 1], label_limit)});
    }
    return actions;
}

protocol::Urgency urgency_of(const std::optional<std::uint8_t>& hint) {
    if (!hint) return protocol::Urgency::Normal;
    if (*hint == 0) return protocol::Urgency::Low;
    if (*hint == 2) return protocol::Urgency::Critical;
    return protocol::Urgency::Normal;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::string> sniffed(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (bytes.starts_with("GIF8")) return "image/gif";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    std::string_view head = bytes.substr(0, 256);
    while (!head.empty() && is_space(head.front())) head.remove_prefix(1);
    if (head.starts_with("<svg") || head.starts_with("<?xml")) return "image/svg+xml";
    return std::nullopt;
}

bool usable(const ImageData& image) {
    if (image.width <= 0 || image.height <= 0 || image.rowstride < 0 || image.channels < 0) return false;
    if (image.bits_per_sample != 8 || (image.channels != 3 && image.channels != 4)) return false;
    const std::int64_t row = std::int64_t{image.channels} * image.width;
    if (image.rowstride < row) return false;
    const std::int64_t needed = row + std::int64_t{image.rowstride} * (image.height - 1);
    return static_cast<std::int64_t>(image.data.size()) >= needed;
}

std::string pixels(const ImageData& image) {
    const std::vector<std::uint8_t>& data = image.data;
    return png_url(image.width, image.height, [&](std::int64_t column, std::int64_t row) {
        const std::size_t at = static_cast<std::size_t>(row * image.rowstride + column * image.channels);
        const char alpha = image.channels == 4 ? static_cast<char>(data[at + 3]) : '\xff';
        return std::array<char, 4>{alpha, static_cast<char>(data[at]), static_cast<char>(data[at + 1]),
                                   static_cast<char>(data[at + 2])};
    });
}

Notifications::Notifications(tray::TrayIcons icons) : icons_(std::move(icons)) {}

const Entry* Notifications::find(std::uint32_t id) const {
    for (const Entry& entry : entries_)
        if (entry.notification.id == id) return &entry;
    return nullptr;
}

std::uint32_t Notifications::fresh_id() {
    // After the counter wraps, an id still held is passed over; 100 held ids end the search.
    for (;;) {
        const std::uint32_t id = next_id_;
        next_id_ = next_id_ == std::numeric_limits<std::uint32_t>::max() ? 1 : next_id_ + 1;
        if (find(id) == nullptr) return id;
    }
}

Notified Notifications::notify(Notify request, std::uint64_t time) {
    Admitted admitted = admit(std::move(request), time);
    if (admitted.sources)
        give_icon(admitted.notified.id, admitted.number, icon_of(*admitted.sources, icons_));
    return admitted.notified;
}

Admitted Notifications::admit(Notify request, std::uint64_t time) {
    std::uint32_t id = 0;
    std::optional<protocol::SharedText> predecessors_icon;
    if (request.replaces_id != 0) {
        const auto held = std::find_if(entries_.begin(), entries_.end(),
                                       [&](const Entry& entry) { return entry.notification.id == request.replaces_id; });
        if (held != entries_.end()) {
            predecessors_icon = std::move(held->notification.icon);
            entries_.erase(held);
            id = request.replaces_id;
        }
    }
    if (id == 0) id = fresh_id();

    Hints& hints = request.hints;
    std::optional<Application> application;
    if (request.sender && hints.desktop_entry) application = Application{*request.sender, *hints.desktop_entry};

    protocol::Notification record;
    record.id = id;
    record.actions = shown(request.actions, hints.origin_name.has_value(), record.clickable);
    record.app_name = utf8::cut(hints.origin_name ? *hints.origin_name : request.app_name, app_name_limit);
    record.urgency = urgency_of(hints.urgency);
    if (request.expire_timeout >= 0) record.timeout_ms = static_cast<std::uint32_t>(request.expire_timeout);
    record.summary = utf8::cut(request.summary, summary_limit);
    record.body = utf8::cut(request.body, body_limit);
    record.time = time;

    Admitted admitted{{id, std::nullopt}, ++admissions_, std::nullopt};
    if (hints.image || hints.image_path || request.icon || !request.app_icon.empty()) {
        admitted.sources = IconSources{std::move(hints.image), std::move(hints.image_path), std::move(request.icon),
                                       std::move(request.app_icon)};
        // A replacement shows the icon it replaces until its own is made: a progress
        // notification updated every second would otherwise blink.
        record.icon = std::move(predecessors_icon);
    }
    if (entries_.size() >= most_held) {
        admitted.notified.evicted = entries_.front().notification.id;
        entries_.erase(entries_.begin());
    }
    entries_.push_back(Entry{std::move(record), std::move(application), std::move(request.sender), hints.resident,
                             admitted.number, true});
    return admitted;
}

bool Notifications::awaits_icon(std::uint32_t id, std::uint64_t number) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.notification.id == id && entry.number == number && entry.icon_due;
    });
}

bool Notifications::give_icon(std::uint32_t id, std::uint64_t number, std::optional<std::string> icon) {
    for (Entry& entry : entries_) {
        if (entry.notification.id != id || entry.number != number || !entry.icon_due) continue;
        entry.icon_due = false;
        const bool changed = icon.has_value() || entry.notification.icon.has_value();
        entry.notification.icon = std::move(icon);
        return changed;
    }
    return false;
}

namespace {

std::optional<std::string> named(const std::string& name, tray::TrayIcons& icons) {
    std::string_view rest = name;
    if (rest.starts_with("file://")) rest.remove_prefix(7);
    if (!rest.starts_with('/')) return icons.icon(std::string(rest), "");
    auto bytes = read_regular_file(std::string(rest), image_limit);
    if (!bytes) return std::nullopt;
    const auto type = sniffed(*bytes);
    if (!type) return std::nullopt;
    return data_url(*type, *bytes);
}

}  // namespace

std::optional<std::string> icon_of(const IconSources& sources, tray::TrayIcons& icons) {
    if (sources.image && usable(*sources.image)) return pixels(*sources.image);
    if (sources.image_path) {
        if (auto icon = named(*sources.image_path, icons)) return icon;
    }
    if (sources.icon) {
        if (const auto* themed = std::get_if<Themed>(&*sources.icon)) {
            for (const std::string& name : themed->names) {
                if (auto icon = icons.icon(name, "")) return icon;
            }
        } else {
            const std::string& bytes = std::get<Bytes>(*sources.icon).bytes;
            if (bytes.size() <= image_limit) {
                if (const auto type = sniffed(bytes)) return data_url(*type, bytes);
            }
        }
    }
    return named(sources.app_icon, icons);
}

std::vector<std::uint32_t> Notifications::dismiss(const std::vector<std::uint32_t>& ids) {
    std::vector<std::uint32_t> removed;
    for (const std::uint32_t id : ids)
        if (find(id) != nullptr) removed.push_back(id);
    std::erase_if(entries_, [&](const Entry& entry) {
        return std::find(removed.begin(), removed.end(), entry.notification.id) != removed.end();
    });
    return removed;
}

bool Notifications::close(std::uint32_t id) { return !dismiss({id}).empty(); }

Invocation Notifications::invoke(std::uint32_t id, const std::string& action) {
    const Entry* entry = find(id);
    if (entry == nullptr) return Invocation::Missed;
    if (action == "default") {
        if (!entry->notification.clickable) return Invocation::Missed;
    } else {
        const auto& actions = entry->notification.actions;
        if (std::none_of(actions.begin(), actions.end(), [&](const auto& listed) { return listed.key == action; }))
            return Invocation::Missed;
    }
    if (entry->resident) return Invocation::Kept;
    dismiss({id});
    return Invocation::Removed;
}

std::vector<protocol::Notification> Notifications::list() const {
    std::vector<protocol::Notification> list;
    list.reserve(entries_.size());
    for (const Entry& entry : entries_) list.push_back(entry.notification);
    return list;
}

}  // namespace velmora::host::notifications
