/*
 * Records the clients this compositor launched in a JSON file, so that after a crash the next
 * compositor can launch again those whose processes are gone. Launches holds the record, the
 * Wayland display and each pid's command and start time, and write replaces the file with one only
 * its owner can write. launches::left reads the previous file, refusing one whose file or folder
 * is not owned by this user or is writable by others, and lost keeps each command whose recorded
 * start time no longer matches the one /proc gives for its pid. launch_again spawns each of those
 * commands.
 */
#include "velmora/compositor/startup/launches_json.hpp"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "velmora/compositor/startup/spawning.hpp"
#include "velmora/launch/path_names.hpp"
#include "velmora/log.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/regular_file.hpp"
#include "velmora/replace_file.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"
#include "velmora/utf8_file.hpp"

namespace velmora::compositor {

namespace {

constexpr std::string_view launches_target = "velmora_compositor::launches";

// A /proc/<pid>/stat line is some hundred bytes.
constexpr std::size_t launches_stat_limit = 4096;

// Why a record at this place may not be trusted, or nothing when it may.
std::optional<std::string> distrust(int fd, const std::string& path) {
    // The file is checked through its open descriptor, and its folder by path.
    struct stat file {};
    if (::fstat(fd, &file) != 0) return SysError::last().text();
    if (file.st_uid != ::geteuid()) return "the file belongs to another user";
    if (file.st_mode & (S_IWGRP | S_IWOTH)) return "the file is writable by others";
    auto folder = launch::parent(path);
    const std::string folder_path = folder && !folder->empty() ? std::string(*folder) : ".";
    struct stat dir {};
    if (::stat(folder_path.c_str(), &dir) != 0) return SysError::last().text();
    if (dir.st_uid != ::geteuid()) return "its folder belongs to another user";
    if (dir.st_mode & (S_IWGRP | S_IWOTH)) return "its folder is writable by others";
    return std::nullopt;
}

}  // namespace

namespace launches {

std::optional<std::uint64_t> start_time_in(std::string_view stat) {
    // The search is from the last ')' because the process name before it may itself hold spaces or
    // parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // Field 22 of the file is the twentieth after the name.
    int piece = 0;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \t\n\r\f\v");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find_first_of(" \t\n\r\f\v"), rest.size());
        // Field 3 is the first piece after the name; for "1 (a b) S 0 ...", "S" is piece 1, so
        // piece 20 is field 22.
        if (++piece == 20) return velmora::text::unsigned_number(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> started(std::uint32_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    // A missing or unreadable stat file, as for a process that has exited, gives nullopt.
    auto text = read_regular_file(path, launches_stat_limit);
    if (!text) return std::nullopt;
    return start_time_in(*text);
}

std::vector<std::vector<std::string>> lost(const Clients& clients,
                                           const std::function<std::optional<std::uint64_t>(std::uint32_t)>& started) {
    std::vector<std::vector<std::string>> gone;
    for (const auto& [pid, launch] : clients) {
        // An exited pid gives nullopt and a reused pid another start time, so either counts as
        // lost; only the same start time counts as still running.
        if (started(pid) != launch.started) gone.push_back(launch.command);
    }
    return gone;
}

Left left(const std::string& path) {
    const auto would_not_read = [&](const std::string& err) {
        log::warn(launches_target, "the last compositor's launches would not read; launching none of them again",
                  {log::Field::plain("err", err), log::Field::text("path", path)});
        return Left{};
    };
    // A FIFO or a device there is refused, never waited on: start-up goes on without it.
    auto file = open_regular_file(path, AtLink::Refuse);
    if (!file) {
        // A missing file is the ordinary first start and returns an empty Left without a warning.
        if (file.error().code() == ENOENT) return Left{};
        return would_not_read(utf8::file_refusal(file.error(), record_limit));
    }
    if (auto why = distrust(file->get(), path)) return would_not_read(*why);
    auto text = utf8::file_text(*file, record_limit);
    if (!text) return would_not_read(text.error());

    auto record = json::read<Record>(*text);
    if (!record) {
        log::warn(launches_target, "the last compositor's launches would not parse; launching none of them again",
                  {log::Field::plain("err", record.error().to_string()), log::Field::text("path", path)});
        return Left{};
    }
    // The record's pids are checked against /proc through started.
    return Left{lost(record->clients, started), std::move(record->wayland_display)};
}

}  // namespace launches

Launches Launches::create(std::string_view wayland_display, std::string path) {
    // A new record starts with the sanitized display and no clients and is written at once,
    // replacing the previous compositor's file.
    Launches created(std::move(path), launches::Record{utf8::sanitized(wayland_display), {}});
    created.write();
    return created;
}

void Launches::write() const {
    // Only the user may change what a later compositor will run.
    auto saved = replace_file(path_, json::to_string(record_), {0600, false});
    if (saved) return;
    log::warn(launches_target, "the launched clients would not save; a compositor crash will not launch them again",
              {log::Field::plain("err", saved.error().text()), log::Field::text("path", path_)});
}

void Launches::enter(std::uint32_t pid, std::vector<std::string> command, std::uint64_t started) {
    // Only the record in memory changes; the file changes at the next write. A pid entered twice
    // keeps its latest command and start time.
    record_.clients.insert_or_assign(pid, launches::Launch{std::move(command), started});
}

// True only when the pid was recorded.
bool Launches::remove(std::uint32_t pid) { return record_.clients.erase(pid) > 0; }

void launch_again(const std::vector<std::vector<std::string>>& lost, const std::string& wayland_display,
                  bool scope, int priority, const LaunchesHandle& launches) {
    for (const auto& command : lost) {
        log::info("velmora_compositor", "launching again a client the last compositor's crash took",
                  {log::Field::texts("command", command)});
        spawn_client(command, wayland_display, scope, priority, std::nullopt, launches);
    }
}

}  // namespace velmora::compositor

VELMORA_JSON_INSTANTIATE(velmora::compositor::launches::Record);
