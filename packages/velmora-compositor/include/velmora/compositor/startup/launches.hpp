#pragma once
// The launches record: the clients this compositor launched that still run, kept in a file
// so that the next compositor can start again what a crash of this one took.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/compositor/startup/launches_handle.hpp"
#include "velmora/guarded.hpp"
#include "velmora/invariant.hpp"
#include "velmora/json.hpp"

namespace velmora::compositor {

namespace launches {

struct Launch {
    std::vector<std::string> command;  // as requested, never the scope's wrapping
    std::uint64_t started = 0;         // the process's start time in clock ticks since boot

    static constexpr auto json_record() {
        return json::record("Launch", json::field("command", &Launch::command),
                            json::field("started", &Launch::started));
    }
    bool operator==(const Launch&) const = default;
};

// By process id, written as decimal keys in ascending order of the number.
using Clients = std::map<std::uint32_t, Launch>;

struct Record {
    std::string wayland_display;
    Clients clients;

    static constexpr auto json_record() {
        return json::record("Record", json::field("wayland_display", &Record::wayland_display),
                            json::field("clients", &Record::clients));
    }
    bool operator==(const Record&) const = default;
};

// What the last compositor's record leaves to this one.
struct Left {
    std::vector<std::vector<std::string>> lost;  // by ascending old process id
    std::optional<std::string> wayland_display;  // none when no record was read
    bool operator==(const Left&) const = default;
};

// Field 22 of a /proc/<pid>/stat text: the start time, or none when the text has no such field.
std::optional<std::uint64_t> start_time_in(std::string_view stat);
// The start time of a running process, or none when it cannot be told.
std::optional<std::uint64_t> started(std::uint32_t pid);

// The commands of the clients whose process is gone: no start time, or another one.
std::vector<std::vector<std::string>> lost(const Clients& clients,
                                           const std::function<std::optional<std::uint64_t>(std::uint32_t)>& started);

// Reads the last compositor's record. Never fails: a missing file gives an empty Left
// silently, any other trouble an empty Left and a warning. A record that another user owns
// or may write, or that lies in such a folder, is not trusted: its commands would run as us.
Left left(const std::string& path);

}  // namespace launches

class Launches {
public:
    // A record of the apps' display with no clients, saved at once.
    static Launches create(std::string_view wayland_display, std::string path);

    // Saves the record through "<stem>.new" and a rename; failures are logged.
    void write() const;
    // Replaces any entry of the same process id.
    void enter(std::uint32_t pid, std::vector<std::string> command, std::uint64_t started);
    // Whether there was an entry to remove.
    bool remove(std::uint32_t pid);

    const launches::Record& record() const { return record_; }
    const std::string& path() const { return path_; }

private:
    Launches(std::string path, launches::Record record) : path_(std::move(path)), record_(std::move(record)) {}
    std::string path_;
    launches::Record record_;
};

// Starts again, in order, the clients the last compositor's crash took, on this display and
// recorded in this compositor's record.
void launch_again(const std::vector<std::vector<std::string>>& lost, const std::string& wayland_display,
                  bool scope, int priority, const LaunchesHandle& launches);

}  // namespace velmora::compositor

// Process ids as decimal keys; the number orders them, not the text.
template <>
struct velmora::json::Codec<velmora::compositor::launches::Clients> {
    using Clients = velmora::compositor::launches::Clients;

    struct Visitor : json::Visitor<Visitor> {
        Clients& out;
        explicit Visitor(Clients& o) : out(o) {}
        std::string expecting() const { return "a map"; }
        template <class M> Fault visit_map(M& map) {
            out.clear();
            for (;;) {
                bool more = false;
                std::string_view key;
                VELMORA_JSON_TRY(map.next_key(more, key));
                if (!more) return {};
                auto pid = parse_pid(key);
                if (!pid) return invalid_value(Unexpected::of_str(key), "u32");
                velmora::compositor::launches::Launch launch;
                VELMORA_JSON_TRY(map.next_value([&](auto& sub) { return read_into(sub, launch); }));
                out.insert_or_assign(*pid, std::move(launch));
            }
        }
    };

    static std::optional<std::uint32_t> parse_pid(std::string_view key) {
        if (key.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : key) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            if (n > 0xffffffffu) return std::nullopt;
        }
        return static_cast<std::uint32_t>(n);
    }

    template <class D> static Fault read(D& d, Clients& out) {
        Visitor v(out);
        return d.deserialize_map(v);
    }
    static void write(Writer& w, const Clients& clients) {
        w.begin_object();
        for (const auto& [pid, launch] : clients) {
            w.key(std::to_string(pid));
            write_to(w, launch);
        }
        w.end_object();
    }
};
