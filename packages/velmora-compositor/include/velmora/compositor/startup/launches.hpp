#pragma once
// The launches record: the clients this compositor launched that still run, kept in a file
// so that the next compositor can start again what a crash of this one took.
#include <cstddef>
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
#include "velmora/json/io.hpp"

namespace velmora::compositor {

namespace launches {

struct Launch {
    std::vector<std::string> command;  // as requested, never the scope's wrapping
    std::uint64_t started = 0;         // the process's start time in clock ticks since boot

    bool operator==(const Launch&) const = default;
};

// By process id, written as decimal keys in ascending order of the number.
using Clients = std::map<std::uint32_t, Launch>;

struct Record {
    std::string wayland_display;
    Clients clients;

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

// The most a record may hold: a desktop's running clients take some kilobytes.
inline constexpr std::size_t record_limit = std::size_t{16} << 20;

// Reads the last compositor's record: a regular file only, never a link, of at most
// `record_limit` bytes. Never fails: a missing file gives an empty Left silently, any other
// trouble an empty Left and a warning. A record that another user owns or may write, or that
// lies in such a folder, is not trusted: its commands would run as us.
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

VELMORA_JSON_EXTERN(velmora::compositor::launches::Record);
