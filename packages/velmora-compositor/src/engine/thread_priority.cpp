/*
 * Raises a named thread to the nice value `raised`, either by setting it directly or, failing
 * that, by asking RealtimeKit over the system D-Bus. thread_named finds the thread id by scanning
 * a task directory for an entry whose comm file holds the wanted name. raise_and_say then reads
 * the thread's nice value and tries setpriority before falling back to rtkit. The three operations
 * live in a Calls struct of callables, so raise_and_say can run against substitutes, while
 * Calls::system binds them to getpriority, setpriority and ask_rtkit. A thread that has exited
 * (ESRCH) at any step is logged at debug and left alone.
 */
#include "velmora/compositor/engine/thread_priority.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "velmora/dbus/connection.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::thread_priority {

namespace {

constexpr const char* target = "velmora_compositor::thread_priority";
// RealtimeKit answers at once or not at all; a bus that does not answer must not hold up the
// thread that asks, which is the event loop's.
constexpr auto rtkit_patience = std::chrono::seconds(1);

// ESRCH from getpriority or setpriority means no thread has that id any more, so it ended between
// being found and being raised.
bool gone(const SysError& error) { return error.code() == ESRCH; }

void say_it_is_gone(const std::string& name) {
    log::debug(target, "the thread is gone, so there is nothing to raise", {log::Field::text("thread", name)});
}

// Opens a system-bus connection per call and asks MakeThreadHighPriority for the thread. Any open
// or call failure comes back as text, which raise_and_say folds into its warning together with the
// setpriority error.
Result<Unit, std::string> ask_rtkit(int thread, int nice) {
    auto bus = dbus::Connection::open(dbus::Bus::System, "rtkit");
    if (!bus) return fail(bus.error().text());
    // The thread id goes as an unsigned 64-bit integer and the nice value as a signed 32-bit one,
    // the widths this method's arguments are packed with.
    auto answered = bus->call(dbus::MethodCall{.destination = "org.freedesktop.RealtimeKit1",
                                               .path = "/org/freedesktop/RealtimeKit1",
                                               .interface = "org.freedesktop.RealtimeKit1",
                                               .member = "MakeThreadHighPriority",
                                               .body = dbus::pack(static_cast<std::uint64_t>(thread),
                                                                  static_cast<std::int32_t>(nice))},
                              dbus::Timeout::after(rtkit_patience));
    if (!answered) return fail(answered.error().text());
    return Unit{};
}

// The file's text, or the error of reading it.
Result<std::string, SysError> read_text(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from leaking into any program this process executes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(SysError::last());
    std::string text;
    char buffer[256];
    for (;;) {
        // Reads in 256-byte chunks until read returns 0 at end of file, appending each chunk so a
        // file of any length is read whole.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // EINTR means a signal interrupted the read before any data came, so the read is simply
        // retried rather than reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The error is captured before close, since close can itself set errno and hide the
            // read's failure.
            const SysError error = SysError::last();
            ::close(fd);
            return fail(error);
        }
        break;
    }
    ::close(fd);
    return text;
}

}  // namespace

Calls Calls::system() {
    return Calls{
        .nice_of = [](int thread) -> Result<int, SysError> {
            // getpriority may return -1 as a real nice value, so errno is cleared first and only
            // -1 with errno set counts as a failure.
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
            if (nice == -1 && errno != 0) return fail(SysError::last());
            return nice;
        },
        .set_nice = [](int thread, int nice) -> Result<Unit, SysError> {
            if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) != 0) return fail(SysError::last());
            return Unit{};
        },
        .rtkit = ask_rtkit,
    };
}

void raise_and_say(int thread_id, const std::string& name) { raise_and_say(thread_id, name, Calls::system()); }

void raise_and_say(int thread_id, const std::string& name, const Calls& calls) {
    auto nice = calls.nice_of(thread_id);
    if (!nice) {
        if (gone(nice.error())) return say_it_is_gone(name);
        invariant_broken("a thread of this process has a nice value");
    }
    // Lower nice means higher priority, so a thread already at `raised` or below is left as it is
    // rather than lowered in priority.
    if (nice.value() <= raised) {
        log::info(target, "the thread already runs high",
                  {log::Field::text("thread", name), log::Field::plain("nice", nice.value())});
        return;
    }
    // Lowering nice normally needs CAP_SYS_NICE or a fitting RLIMIT_NICE; without either the call
    // fails and rtkit is tried instead.
    auto set = calls.set_nice(thread_id, raised);
    if (set) {
        log::info(target, "raised the thread", {log::Field::text("thread", name), log::Field::plain("nice", raised)});
        return;
    }
    if (gone(set.error())) return say_it_is_gone(name);
    auto asked = calls.rtkit(thread_id, raised);
    if (asked) {
        log::info(target, "raised the thread through rtkit",
                  {log::Field::text("thread", name), log::Field::plain("nice", raised)});
        return;
    }
    // Both refusals are kept so the warning shows why the direct call and the rtkit call each
    // failed.
    const Refused refused{set.error(), asked.error()};
    log::warn(target,
              "could not raise the thread to nice -8, so it competes with other work. The desktop's documentation on "
              "thread priorities says how to let it",
              {log::Field::text("thread", name), log::Field::plain("nice", nice.value()),
               log::Field::plain("refused", refused.text())});
}

// Each entry under `tasks` is a thread directory named by its id, holding a comm file with the
// thread's name. Returns the id of the first entry whose name matches, or nullopt when none does;
// a listing or read error other than the thread vanishing breaks an invariant.
std::optional<int> thread_named(const std::filesystem::path& tasks, std::string_view name) {
    std::error_code error;
    std::filesystem::directory_iterator entries(tasks, error);
    check(!error, "this process's threads can be listed");
    for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        check(!error, "this process's threads can be listed");
        auto comm = read_text(entry->path() / "comm");
        if (!comm) {
            // A thread that ended while the list was read.
            if (comm.error().code() == ENOENT || comm.error().code() == ESRCH) continue;
            invariant_broken("this process's threads can be listed");
        }
        std::string text = std::move(comm).value();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text != name) continue;
        const std::string id = entry->path().filename().string();
        int thread = 0;
        // The whole directory name must parse as an int, so "4312" yields 4312 while a name with
        // any trailing non-digit fails the check.
        const auto [end, failed] = std::from_chars(id.data(), id.data() + id.size(), thread);
        check(failed == std::errc() && end == id.data() + id.size(), "a task directory is named by its thread id");
        return thread;
    }
    return std::nullopt;
}

void raise_the_engine_thread() {
    // Linux keeps at most 15 characters of a thread's name in comm; "velmora-engine" is 14, so it
    // is compared whole.
    auto thread = thread_named("/proc/self/task", "velmora-engine");
    if (!thread) {
        // The library is not ours: one that runs no thread of that name is told about and
        // left as it is.
        log::warn(target, "the engine library runs no thread named velmora-engine, so none was raised");
        return;
    }
    raise_and_say(*thread, "velmora-engine");
}

}  // namespace velmora::compositor::thread_priority
