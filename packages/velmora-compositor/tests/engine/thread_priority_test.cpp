// Raising a thread: the kernel first, RealtimeKit when it refuses, a warning when both do, and
// nothing at all for a thread that is gone.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "velmora/compositor/engine/thread_priority.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::thread_priority {
namespace {

// Records what raise_and_say asks of the system. nice_of reads nice. set_nice counts each attempt
// and fails with set_error when it is nonzero. rtkit counts each call and fails with a D-Bus style
// message unless rtkit_answers is set.
struct Fake {
    int nice = 0;
    int set_error = 0;  // 0: setpriority succeeds
    bool rtkit_answers = false;
    int rtkit_calls = 0;
    int sets = 0;

    // The lambdas capture this, so the Fake must outlive the calls made through them.
    Calls calls() {
        return Calls{
            .nice_of = [this](int) -> Result<int, SysError> { return nice; },
            .set_nice = [this](int, int value) -> Result<Unit, SysError> {
                ++sets;
                if (set_error != 0) return fail(SysError(set_error));
                nice = value;
                return Unit{};
            },
            .rtkit = [this](int, int) -> Result<Unit, std::string> {
                ++rtkit_calls;
                if (rtkit_answers) return Unit{};
                return fail(std::string("org.freedesktop.DBus.Error.ServiceUnknown: no rtkit"));
            },
        };
    }
};

// Expects exactly one event. With none it returns an empty event, so the checks after it still run
// and fail.
log::Captured only_event(const log::Capture& capture) {
    const auto events = capture.events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? log::Captured{} : events.front();
}

std::string field(const log::Captured& event, const std::string& name) {
    for (const auto& f : event.fields)
        if (f.name == name) return f.value;
    return "<none>";
}

// The target is nice -8. At -8 nothing is set. At -7 one set succeeds. At 0 with setpriority
// refused, RealtimeKit is asked; if it also refuses, the warning logs the unchanged nice 0.
TEST(ThreadPriority, EachWayARaiseCanGo) {
    struct Case {
        int nice;
        int set_error;
        bool rtkit;
        const char* message;
        const char* logged_nice;
        int sets;
        int rtkit_calls;
    };
    const Case cases[] = {
        {-8, 0, false, "the thread already runs high", "-8", 0, 0},
        {-7, 0, false, "raised the thread", "-8", 1, 0},
        {0, EACCES, true, "raised the thread through rtkit", "-8", 1, 1},
        {0, EACCES, false,
         "could not raise the thread to nice -8, so it competes with other work. The desktop's documentation on "
         "thread priorities says how to let it",
         "0", 1, 1},
    };
    for (const Case& c : cases) {
        log::Capture capture;
        Fake fake{.nice = c.nice, .set_error = c.set_error, .rtkit_answers = c.rtkit};
        raise_and_say(1234, "wayland", fake.calls());
        const auto event = only_event(capture);
        EXPECT_EQ(event.message, c.message);
        // The thread's name is logged in quotes.
        EXPECT_EQ(field(event, "thread"), "\"wayland\"");
        EXPECT_EQ(field(event, "nice"), c.logged_nice);
        EXPECT_EQ(fake.sets, c.sets) << c.message;
        EXPECT_EQ(fake.rtkit_calls, c.rtkit_calls) << c.message;
    }
}

// The warning's refused field joins the setpriority error text and RealtimeKit's message with a
// semicolon.
TEST(ThreadPriority, TheWarningSaysWhatBothRefusals) {
    log::Capture capture;
    Fake fake{.nice = 3, .set_error = EACCES};
    raise_and_say(1, "velmora-engine", fake.calls());
    EXPECT_EQ(field(only_event(capture), "refused"),
              "setpriority: " + SysError(EACCES).text() + "; rtkit: org.freedesktop.DBus.Error.ServiceUnknown: no rtkit");
}

TEST(ThreadPriority, AThreadThatIsGoneIsNothingToRaise) {
    log::Capture capture;
    int thread = 0;
    // Once joined, the thread leaves an id that no running thread has.
    std::thread([&] { thread = static_cast<int>(::syscall(SYS_gettid)); }).join();
    raise_and_say(thread, "velmora-engine");  // the real calls, on a thread id nobody has
    // The real calls on that id must not warn.
    for (const auto& event : capture.events()) EXPECT_NE(event.level, log::Level::Warn);

    // ESRCH from setpriority means the thread is gone, so the raise stops before RealtimeKit.
    Fake fake{.nice = 0, .set_error = ESRCH};
    raise_and_say(1, "velmora-engine", fake.calls());
    EXPECT_EQ(fake.rtkit_calls, 0) << "RealtimeKit is not asked about a thread that is gone";
}

// thread_named looks through /proc/self/task for a thread whose name matches exactly.
TEST(ThreadPriority, TheEngineThreadIsFoundByItsExactName) {
    std::atomic<bool> named = false;
    std::atomic<bool> done = false;
    std::atomic<int> id = 0;
    std::thread engine([&] {
        id = static_cast<int>(::syscall(SYS_gettid));
        ::pthread_setname_np(::pthread_self(), "velmora-engine");
        // named is set only after the name is, so the search below can see it.
        named = true;
        while (!done) std::this_thread::yield();
    });
    std::thread other([&] {
        ::pthread_setname_np(::pthread_self(), "velmora-engine2");
        while (!done) std::this_thread::yield();
    });
    while (!named) std::this_thread::yield();
    // The thread named velmora-engine2 does not match, and velmora-engin, a prefix, matches
    // neither thread.
    EXPECT_EQ(thread_named("/proc/self/task", "velmora-engine"), id.load());
    EXPECT_EQ(thread_named("/proc/self/task", "velmora-engin"), std::nullopt);
    // done keeps both threads alive until the searches are over.
    done = true;
    engine.join();
    other.join();
}

}  // namespace
}  // namespace velmora::compositor::thread_priority
