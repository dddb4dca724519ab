/*
 * Works out which folder and file name a config path names, and turns file events from that folder
 * into a bare signal when one of their paths names the watched file. A path with no folder is
 * watched in ".", and one with no file name matches only event paths that have none either.
 */
#include "velmora/compositor/startup/config_watch.hpp"

#include "velmora/launch/path_names.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor {

namespace detail {
std::string shown(std::string_view path) { return utf8::sanitized(path); }
}  // namespace detail

WatchedPlace watched_place(std::string_view path) {
    WatchedPlace place;
    auto folder = launch::parent(path);
    // An empty or missing parent, as for a bare "shell.json", stands for the current folder.
    place.folder = folder && !folder->empty() ? std::string(*folder) : ".";
    if (auto name = launch::file_name(path)) place.name = std::string(*name);
    return place;
}

void notice_changes_to_the_file(const Noticed& noticed, const std::optional<std::string>& name,
                                const ThreadSender<Unit>& signals) {
    const auto* event = std::get_if<FileEvent>(&noticed);
    if (!event) return;
    for (const std::string& path : event->paths) {
        auto changed = launch::file_name(path);
        // With a name, a path matches when its file name equals it; with none, a path matches only
        // when it has no file name either.
        const bool same = name ? changed && *changed == *name : !changed;
        if (same) {
            // One matching path is enough, so each event sends at most one signal.
            signals.send(Unit{});
            return;
        }
    }
}

}  // namespace velmora::compositor
