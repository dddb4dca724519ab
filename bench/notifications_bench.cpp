// Notify to the shell's list (the listener that makes the page's line), plain and with a
// 512×512 image (its reply with a hundred iconed notifications held, and the list that carries
// its icon), beside a bare round trip and the same message to Peer.Ping on the same private
// bus, with each ratio; then a tray item's NewIcon
// to the tray's list beside a GetAll round trip, and the tray thread's CPU while 1,000
// unrelated clients join and leave.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/compositor/services/notification_icons.hpp"
#include "velmora/compositor/tray/tray.hpp"
#include "velmora/dbus/connection.hpp"
#include "velmora/host/host.hpp"

extern char** environ;

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

// A session bus of the bench's own, stopped by its pid.
struct Daemon {
    pid_t pid = -1;
    std::string address;
    Daemon() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--print-address"), const_cast<char*>("--nofork"), nullptr};
        if (posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(fds[0]);
    }
    ~Daemon() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

// Waits for a counter the listener bumps.
struct Count {
    std::mutex lock;
    std::condition_variable moved;
    std::uint64_t value = 0;
    void bump() {
        std::lock_guard hold(lock);
        ++value;
        moved.notify_all();
    }
    void wait_past(std::uint64_t seen) {
        std::unique_lock hold(lock);
        moved.wait(hold, [&] { return value > seen; });
    }
    std::uint64_t now() {
        std::lock_guard hold(lock);
        return value;
    }
};

// Prints the figures and gives the median.
double print(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
    std::printf("%-44s p50 %8.1f us   p99 %8.1f us\n", what, at(0.5), at(0.99));
    return at(0.5);
}

void ratio(const char* what, double p50, double peer) {
    std::printf("  %-42s %6.1fx the bare round trip (p50)\n", what, p50 / peer);
}

template <class F>
std::vector<double> timed(int rounds, F once) {
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        once();
        samples.push_back(Micros(Clock::now() - start).count());
    }
    return samples;
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's CPU while 1,000 clients connect and go, one after another.
double joins_and_leaves(const std::string& address) {
    const double before = cpu_seconds();
    for (int i = 0; i < 1000; ++i) {
        auto passer = dbus::Connection::open_address(address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return cpu_seconds() - before;
}

}  // namespace

int main() {
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        double one = 0;
        if (std::fscanf(load, "%lf", &one) == 1) std::printf("load (1 min): %.2f\n", one);
        std::fclose(load);
    }
    Daemon daemon;
    if (daemon.address.empty()) {
        std::fprintf(stderr, "no dbus-daemon\n");
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon.address.c_str(), 1);
    auto client = std::move(dbus::Connection::open_address(daemon.address)).value();

    Count published;
    Count iconed;  // lists whose newest notification has its icon
    compositor::NotificationServer server({}, std::nullopt, [](auto, auto) {});
    // What the desktop's listener does on the publishing thread: the list within its icon
    // budget, into the model, which keeps it and makes the message the pages are sent.
    host::Host model;
    server.listen([&](std::vector<protocol::Notification> list) {
        const bool with_icon = !list.empty() && list.back().icon;
        compositor::within_icon_budget(list);
        const auto told = model.set_notifications(std::move(list));
        published.bump();
        if (with_icon && !told.empty()) iconed.bump();
    });
    while (!std::get<0>(*client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", dbus::pack(std::string("org.freedesktop.Notifications"))})
                            ->read<bool>()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const auto notify = [&](dbus::VariantMap hints) {
        const std::uint64_t before = published.now();
        client.call_async({"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           dbus::pack(std::string("Bench"), std::uint32_t{0}, std::string(""), std::string("Summary"),
                                      std::string("Body"), std::vector<std::string>{}, hints, std::int32_t{-1})},
                          [](auto) {});
        published.wait_past(before);
    };
    std::vector<std::uint8_t> pixels(512 * 512 * 4, 0x80);
    const dbus::VariantMap image{{"image-data", dbus::Variant::structure({dbus::Variant(std::int32_t{512}),
                                                                          dbus::Variant(std::int32_t{512}),
                                                                          dbus::Variant(std::int32_t{2048}),
                                                                          dbus::Variant(true), dbus::Variant(std::int32_t{8}),
                                                                          dbus::Variant(std::int32_t{4}),
                                                                          dbus::Variant::byte_array(pixels)})}};
    const int rounds = 500;
    const double bare = print("bare round trip (GetServerInformation)", timed(rounds, [&] {
              (void)client.call({"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "GetServerInformation", {}});
          }));
    ratio("Notify to the shell's list", print("Notify to the shell's list", timed(rounds, [&] { notify({}); })), bare);
    const auto replied = [&] {
        (void)client.call({"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           dbus::pack(std::string("Bench"), std::uint32_t{0}, std::string(""), std::string("Summary"),
                                      std::string("Body"), std::vector<std::string>{}, image, std::int32_t{-1})});
    };
    // The same message answered by the bus library alone (Peer.Ping refuses its arguments):
    // what carrying a megabyte through the bus daemon costs, whatever the server does with it.
    const double carried = print("the same message to Peer.Ping (transport)", timed(rounds / 5, [&] {
              (void)client.call({"org.freedesktop.Notifications", "/", "org.freedesktop.DBus.Peer", "Ping",
                                 dbus::pack(std::string("Bench"), std::uint32_t{0}, std::string(""),
                                            std::string("Summary"), std::string("Body"), std::vector<std::string>{},
                                            image, std::int32_t{-1})});
          }));
    ratio("the same message to Peer.Ping (transport)", carried, bare);
    // As many held as are kept, each with its icon: every Notify from here on publishes a list
    // of a hundred icons.
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t before = iconed.now();
        replied();
        iconed.wait_past(before);
    }
    // Each reply timed alone; its icon is waited for before the next, so that none queue.
    std::vector<double> replies;
    for (int i = 0; i < rounds / 5; ++i) {
        const std::uint64_t before = iconed.now();
        replies.push_back(timed(1, replied).front());
        iconed.wait_past(before);
    }
    const double reply = print("Notify with a 512x512 image: the reply", replies);
    ratio("Notify with a 512x512 image: the reply", reply, bare);
    std::printf("  %-42s %6.1fx the same message to Peer.Ping (p50)\n", "Notify with a 512x512 image: the reply",
                reply / carried);
    ratio("Notify with a 512x512 image: icon in the list",
          print("Notify with a 512x512 image: icon in the list", timed(rounds / 5, [&] {
                    const std::uint64_t before = iconed.now();
                    replied();
                    iconed.wait_past(before);
                })),
          bare);

    const double without_tray = joins_and_leaves(daemon.address);
    Count told;
    compositor::Tray tray({}, std::nullopt, [&](std::vector<protocol::TrayItem>) { told.bump(); });
    while (!std::get<0>(*client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", dbus::pack(std::string("org.kde.StatusNotifierWatcher"))})
                            ->read<bool>()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The item: this client's own object, answering GetAll with a title and a 22-pixel pixmap.
    dbus::Interface properties{"org.velmora.BenchItem", {}, {}, {}, {}};
    properties.methods.push_back({"Noop", {}, {}, [](dbus::Invocation call) { call.reply({}); }});
    auto item = std::move(dbus::Connection::open_address(daemon.address)).value();
    std::vector<std::uint8_t> icon(22 * 22 * 4, 0xff);
    (void)item.add_interface("/StatusNotifierItem",
                       dbus::Interface{"org.kde.StatusNotifierItem",
                                       {},
                                       {{"Id", "s", [] { return dbus::Variant("bench"); }, {}},
                                        {"IconPixmap", "a(iiay)",
                                         [icon] {
                                             return dbus::Variant::of(std::vector<std::tuple<std::int32_t, std::int32_t, std::vector<std::uint8_t>>>{
                                                 {22, 22, icon}});
                                         },
                                         {}}},
                                       {{"NewIcon", {}}},
                                       {}});
    const std::uint64_t before = told.now();
    (void)item.call({"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
               "RegisterStatusNotifierItem", dbus::pack(std::string("/StatusNotifierItem"))});
    told.wait_past(before + 1);
    print("GetAll round trip", timed(rounds, [&] {
              (void)client.call({item.unique_name(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                           dbus::pack(std::string("org.kde.StatusNotifierItem"))});
          }));
    // A NewIcon leads to a read; its landing is the second list after the signal.
    print("NewIcon to the tray's list", timed(rounds, [&] {
              const std::uint64_t seen = told.now();
              (void)item.emit({"/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewIcon", {}});
              told.wait_past(seen + 1);
          }));

    const double with_tray = joins_and_leaves(daemon.address);
    std::printf("CPU of this process while 1,000 unrelated clients join and leave: %.3f s without a tray, %.3f s "
                "with one\n",
                without_tray, with_tray);
    return 0;
}
