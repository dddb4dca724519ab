#pragma once
// The launcher program bringing up a desktop on the real compositor and the stand-in engine
// and builder, in a folder of its own (runtime folder, home, configuration home), with its
// standard output and error in files the tests read as they grow.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn_program.hpp"
#include "support/temp_folder.hpp"
#include "velmora/testing/eventually.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"

namespace velmora::launch::testing {

using compositor::testing::contents;
using compositor::testing::put;
using compositor::testing::spawn_program;
using compositor::testing::TempFolder;

inline std::string built(const std::string& path) { return std::string(VELMORA_BINARY_DIR) + "/" + path; }
inline std::string source(const std::string& path) { return std::string(VELMORA_SOURCE_DIR) + "/" + path; }
inline std::string example_shell() { return source("packages/velmora-launch/shells/example/shell.js"); }

using velmora::testing::eventually;

// A living process as /proc shows it.
struct Seen {
    pid_t pid;
    pid_t parent;
    pid_t group;
};

inline std::vector<Seen> processes() {
    std::vector<Seen> found;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string stat = contents("/proc/" + std::string(entry->d_name) + "/stat");
        const auto close = stat.rfind(')');
        // After the name: state, parent, process group.
        char state = 0;
        int parent = 0, group = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &group) == 3 && state != 'Z')
            found.push_back({pid, parent, group});
    }
    ::closedir(proc);
    return found;
}

// The process ids whose process group is one of `groups`.
inline std::set<pid_t> members_of(const std::set<pid_t>& groups) {
    std::set<pid_t> found;
    for (const Seen& seen : processes())
        if (groups.contains(seen.group)) found.insert(seen.pid);
    return found;
}

// The children of `parent` that are alive.
inline std::set<pid_t> children_of(pid_t parent) {
    std::set<pid_t> found;
    for (const Seen& seen : processes())
        if (seen.parent == parent) found.insert(seen.pid);
    return found;
}

class RunningDesktop {
public:
    RunningDesktop() {
        for (const char* name : {"runtime", "home", "config", "cache"}) std::filesystem::create_directory(folder_.at(name));
        ::chmod(folder_.at("runtime").c_str(), 0700);
        environment_ = {"XDG_RUNTIME_DIR=" + folder_.at("runtime"),
                        "HOME=" + folder_.at("home"),
                        "XDG_CONFIG_HOME=" + folder_.at("config"),
                        "XDG_CACHE_HOME=" + folder_.at("cache"),
                        "PATH=/usr/bin:/bin",
                        "OZONE=headless",
                        "VELMORA_COMPOSITOR=" + built("packages/velmora-compositor/velmora-compositor"),
                        "VELMORA_ENGINE=" + built("testing/engine"),
                        "VELMORA_BUILDER=" + built("testing/builder/builder"),
                        "VELMORA_SHELLS=" + source("packages/velmora-launch/shells"),
                        "VELMORA_STAND_IN_ENGINE_LOG=" + folder_.at("engine.log")};
        // A run may hold the stand-in's page off the chrome socket, as a loaded machine does,
        // to show that no test takes the page's joining for granted.
        if (const char* delay = std::getenv("VELMORA_STAND_IN_ENGINE_PAGE_DELAY_MS"))
            environment_.push_back("VELMORA_STAND_IN_ENGINE_PAGE_DELAY_MS=" + std::string(delay));
    }
    RunningDesktop(const RunningDesktop&) = delete;
    RunningDesktop& operator=(const RunningDesktop&) = delete;
    ~RunningDesktop() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (pid_t member : members_of(groups_)) ::kill(member, SIGKILL);
    }

    const TempFolder& folder() const { return folder_; }
    // Sets (or adds) one variable of the launcher's environment; before start.
    void set(const std::string& name, const std::string& value) {
        std::erase_if(environment_, [&](const std::string& entry) { return entry.starts_with(name + "="); });
        environment_.push_back(name + "=" + value);
    }

    // Words of a program that runs the launcher in its own place (as `env` does); before start.
    void run_through(std::vector<std::string> words) { wrapper_ = std::move(words); }

    // Runs it in `folder` (empty: here).
    void start(std::vector<std::string> arguments, const std::string& folder = {}) {
        arguments.insert(arguments.begin(), built("packages/velmora-launch/velmora"));
        arguments.insert(arguments.begin(), wrapper_.begin(), wrapper_.end());
        const int out = ::open(folder_.at("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(folder_.at("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = spawn_program(arguments, environment_, {.output = out, .errors = err, .folder = folder});
        ::close(out);
        ::close(err);
        ASSERT_GT(pid_, 0);
    }

    std::string out() const { return contents(folder_.at("stdout")); }
    std::string err() const { return contents(folder_.at("stderr")); }
    bool says(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return eventually([&] { return out().find(text) != std::string::npos || err().find(text) != std::string::npos; },
                          limit);
    }
    bool up(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const bool is_up = says("Ctrl-C to stop.\n", limit);
        note_the_groups();
        return is_up;
    }

    std::string runtime() const { return folder_.at("runtime") + "/velmora-" + std::to_string(pid_); }
    std::string session_path() const { return runtime() + "/session.json"; }
    // A field of the compositor's session document.
    std::string session(const std::string& key) const {
        auto document = json::parse(contents(session_path()));
        const json::Value* value = document ? document->find(key) : nullptr;
        return value && value->kind() == json::Value::Kind::String ? value->as_string() : "";
    }
    // The engine's records of one event.
    std::vector<json::Value> engine_records(const std::string& event) const {
        std::vector<json::Value> found;
        std::istringstream lines(contents(folder_.at("engine.log")));
        for (std::string line; std::getline(lines, line);) {
            auto record = json::parse(line);
            const json::Value* name = record ? record->find("event") : nullptr;
            if (name && name->kind() == json::Value::Kind::String && name->as_string() == event)
                found.push_back(std::move(*record));
        }
        return found;
    }

    // Whether the stand-in's page said hello to the compositor `compositor`, waiting up to
    // `limit`: the page's own word, which the launcher's says nothing of.
    bool page_joined(pid_t compositor, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        return eventually([&] {
            for (const json::Value& hello : engine_records("hello")) {
                const json::Value* joined = hello.find("compositor");
                if (joined && *joined == json::Value(std::uint64_t(compositor))) return true;
            }
            return false;
        }, limit);
    }

    // The part the launcher started with this program name (its process group leader).
    pid_t part(const std::string& program) {
        for (pid_t child : children_of(pid_)) {
            std::string exe = contents("/proc/" + std::to_string(child) + "/comm");
            if (exe.starts_with(program.substr(0, 15))) return child;
        }
        return -1;
    }

    void signal(int number) { ::kill(pid_, number); }
    // Remembers the process groups of the parts running now.
    void note_the_groups() {
        for (pid_t child : children_of(pid_)) groups_.insert(child);
    }
    // The exit status once it ended, waiting up to `limit`; -1 after a signal or too long.
    int status(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        if (!status_) {
            eventually([&] {
                int raw = 0;
                if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = raw;
                return status_.has_value();
            }, limit);
        }
        if (!status_) return -1;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }
    // Whether any process of the parts' groups is alive.
    bool anything_left() const { return !members_of(groups_).empty(); }
    pid_t pid() const { return pid_; }

private:
    TempFolder folder_;
    std::vector<std::string> environment_;
    std::vector<std::string> wrapper_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::set<pid_t> groups_;
};

}  // namespace velmora::launch::testing
