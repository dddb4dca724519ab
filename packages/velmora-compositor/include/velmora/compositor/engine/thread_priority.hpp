#pragma once
// Raising the threads that carry frames (the main thread and the engine library's IO thread)
// to nice -8, through RealtimeKit on the system bus when the kernel refuses.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor::thread_priority {

inline constexpr int raised = -8;

// Why a thread was not raised.
struct Refused {
    SysError setpriority;
    std::string rtkit;
    // "setpriority: <error>; rtkit: <error>"
    std::string text() const { return "setpriority: " + setpriority.text() + "; rtkit: " + rtkit; }
};

// The system calls and the bus call behind a raise, replaceable in tests.
struct Calls {
    std::function<Result<int, SysError>(int thread)> nice_of;
    std::function<Result<Unit, SysError>(int thread, int nice)> set_nice;
    // MakeThreadHighPriority, bounded in time; the bus's error text when it fails.
    std::function<Result<Unit, std::string>(int thread, int nice)> rtkit;

    static Calls system();
};

// Raises the thread to nice -8 and logs how that went under `name`. A thread that is gone
// by the time it is raised is left alone.
void raise_and_say(int thread_id, const std::string& name);
void raise_and_say(int thread_id, const std::string& name, const Calls& calls);

// The id of the first thread in `tasks` (a /proc/<pid>/task folder) whose name is `name`.
std::optional<int> thread_named(const std::filesystem::path& tasks, std::string_view name);

// Finds the engine library's IO thread, velmora-engine, and raises it.
void raise_the_engine_thread();

}  // namespace velmora::compositor::thread_priority
