// The desktop portal's answers, side by side with xdg-desktop-portal-gtk: Peer.Ping of each
// front end, Settings.Read asked of each backend directly and through its own front end, and
// an Inhibit round trip (Inhibit, then the application's Close) through the front end; for
// velmora also a file dialog, from OpenFile to the shell's list and from the shell's answer to
// the application's Response, and a bound global shortcut from the shell's press to the
// application's Activated. Each backend and front end runs on a
// private session bus of its own; gtk's backend draws on weston's headless backend. Prints
// p50 and p99 in microseconds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "adopted.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/dbus/connection.hpp"

extern char** environ;

using namespace velmora;
using namespace velmora::compositor;
using namespace std::chrono_literals;

namespace {

// The child's environment is only env plus PATH; stdout and stderr both go to the log; -1 when
// posix_spawnp fails.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log) {
    env.push_back("PATH=/usr/bin:/bin");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log is opened on the child's stdout, truncated, mode 0600, then duplicated onto stderr
    // so both streams land in one file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The pointers refer into argv and env, which live until this function returns, past the
    // spawn.
    std::vector<char*> args, vars;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) vars.push_back(e.data());
    vars.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Stopped in reverse order, then whatever they started (weston's helper clients) is reaped.
struct Children {
    std::vector<pid_t> pids;
    ~Children() {
        // Reverse of spawn order, so front ends stop before their backends and each bus, spawned
        // first, stops last.
        for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
            ::kill(*it, SIGTERM);
            int status = 0;
            ::waitpid(*it, &status, 0);
        }
        velmora::bench::reap_adopted();
    }
};

// Polls every 10 ms; gives false only when done() is still false after the deadline, 30 s unless
// limit says otherwise.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A session bus of its own in `dir`; its address, or empty.
std::string session_bus(const std::filesystem::path& dir, Children& children) {
    // A session-type bus whose socket is the file "bus" in dir.
    std::ofstream(dir / "bus.conf") << "<busconfig><type>session</type><listen>unix:path=" << (dir / "bus").string()
                                    << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                                       "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                       "</policy></busconfig>\n";
    children.pids.push_back(spawn({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork"}, {},
                                  (dir / "bus.log").string()));
    // The bus counts as ready once its socket file exists.
    if (!eventually([&] { return std::filesystem::exists(dir / "bus"); })) return "";
    return "unix:path=" + (dir / "bus").string();
}

bool owned(dbus::Connection& client, const std::string& name) {
    auto answer = client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               dbus::pack(name)});
    // A failed call counts as not owned, so eventually keeps polling.
    return answer && std::get<0>(*answer->read<bool>());
}

struct Figures {
    double p50 = 0;
    double p99 = 0;
    int failed = 0;
};

// p50 is element size/2 and p99 element size*99/100: with 300 spans, indices 150 and 297; with
// 2000, 1000 and 1980. With no spans both stay 0.
Figures figures_of(std::vector<double> spans, int failed) {
    Figures figures;
    figures.failed = failed;
    if (spans.empty()) return figures;
    std::sort(spans.begin(), spans.end());
    figures.p50 = spans[spans.size() / 2];
    figures.p99 = spans[spans.size() * 99 / 100];
    return figures;
}

double micros_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

Figures measure(int rounds, const std::function<bool()>& once) {
    std::vector<double> spans;
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // A failed round still adds its time, so p50 and p99 include failures.
        if (!once()) ++failed;
        spans.push_back(micros_since(start));
    }
    return figures_of(std::move(spans), failed);
}

void print(const char* backend, const char* what, const Figures& f) {
    std::printf("%-8s %-42s p50 %9.1f us  p99 %9.1f us%s\n", backend, what, f.p50, f.p99,
                f.failed ? "  (some calls failed)" : "");
}

// What the shell would be sent, and the applications' Responses, as they come.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    // Replaced whole by the hub's listener each time, so it is the shell's current list, not a
    // log.
    std::vector<velmora::protocol::PortalRequest> shown;
    // Request object paths whose Response signal has arrived.
    std::set<std::string> responded;

    template <class Done>
    bool wait(Done done) {
        std::unique_lock hold(lock);
        // The predicate runs with the lock held, so it may read shown and responded directly;
        // false after 10 s without it holding.
        return changed.wait_for(hold, 10s, [&] { return done(); });
    }
};

// OpenFile at the front end until the shell's list holds the dialog, and the shell's answer
// until the application has its Response.
void file_dialogs(dbus::Connection& client, const Portals& portals, Seen& seen) {
    auto heard = client.subscribe("type='signal',interface='org.freedesktop.portal.Request',member='Response'",
                                  [&seen](const dbus::Message& message) {
                                      std::lock_guard hold(seen.lock);
                                      seen.responded.insert(message.path);
                                      seen.changed.notify_all();
                                  });
    if (!heard) return;
    std::vector<double> asked, answered;
    int failed = 0;
    // Each round's handle_token differs ("f0", "f1", …), so each request has its own object path
    // to match against responded.
    for (int round = 0; round < 300; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto made = client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.FileChooser", "OpenFile",
                                 dbus::pack(std::string(""), std::string("Open"),
                                            dbus::VariantMap{{"handle_token", dbus::Variant("f" + std::to_string(round))}})});
        std::uint32_t id = 0;
        // Takes the front entry's id; this relies on the list having emptied at the end of the
        // previous round.
        const bool shown = made && seen.wait([&] {
            if (seen.shown.empty()) return false;
            id = seen.shown.front().id;
            return true;
        });
        // A round that fails is counted but not timed, and it adds to the failures of both printed
        // lines.
        if (!shown) {
            ++failed;
            continue;
        }
        asked.push_back(micros_since(start));
        // The reply's object path is the request handle the Response signal will carry.
        const std::string handle = std::get<0>(*made->read<dbus::ObjectPath>()).value;
        const auto answering = std::chrono::steady_clock::now();
        portals.answer(id, velmora::protocol::PortalAnswer::FileChooser{{{"/tmp/bench.txt"}, {}, std::nullopt}});
        // Waits for both the Response and the dialog leaving the shell's list, so the next round
        // starts from an empty list.
        if (!seen.wait([&] { return seen.responded.contains(handle) && seen.shown.empty(); })) {
            ++failed;
            continue;
        }
        answered.push_back(micros_since(answering));
    }
    print("velmora", "OpenFile to the shell's list", figures_of(asked, failed));
    print("velmora", "the shell's answer to the Response", figures_of(answered, failed));
}

// Binds one shortcut through the front end and the shell's dialog, then times the shell's
// press until the application hears Activated (the release is let go untimed).
void global_shortcut(dbus::Connection& client, const Portals& portals, Seen& seen) {
    // The results map of each Response, keyed by request path; written under seen.lock so wait
    // predicates can read it.
    std::map<std::string, dbus::VariantMap> responses;
    auto responded = client.subscribe("type='signal',interface='org.freedesktop.portal.Request',member='Response'",
                                      [&](const dbus::Message& message) {
                                          std::lock_guard hold(seen.lock);
                                          responses[message.path] = std::get<1>(*message.read<std::uint32_t, dbus::VariantMap>());
                                          seen.changed.notify_all();
                                      });
    if (!responded) return;
    // Calls a GlobalShortcuts method, then answers the shell's dialog if one appears before the
    // Response, binding s1 to CTRL+b; gives the Response's results, or nothing on failure or
    // timeout.
    const auto result = [&](const std::string& member, dbus::Body body) -> std::optional<dbus::VariantMap> {
        auto made = client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.GlobalShortcuts", member, std::move(body)});
        if (!made) return std::nullopt;
        const std::string handle = std::get<0>(*made->read<dbus::ObjectPath>()).value;
        std::uint32_t dialog = 0;
        bool asked = false;
        // The outcome is not checked here; the wait for the Response below fails in its place.
        seen.wait([&] {
            if (!seen.shown.empty()) dialog = seen.shown.front().id, asked = true;
            return asked || responses.contains(handle);
        });
        if (asked) portals.answer(dialog, velmora::protocol::PortalAnswer::GlobalShortcuts{{{"s1", "CTRL+b"}}});
        if (!seen.wait([&] { return responses.contains(handle); })) return std::nullopt;
        std::lock_guard hold(seen.lock);
        return responses[handle];
    };
    const auto session = result("CreateSession", dbus::pack(dbus::VariantMap{{"handle_token", dbus::Variant("g1")},
                                                                            {"session_handle_token", dbus::Variant("g")}}));
    if (!session) return;
    // The session's object path comes back inside the CreateSession results, not in the call's
    // reply.
    const auto handle = session->at("session_handle").as<std::string>();
    const std::vector<std::tuple<std::string, dbus::VariantMap>> shortcuts{{"s1", {}}};
    // Binds the single shortcut s1 in that session; a failed bind ends the measurement before any
    // press.
    if (!handle || !result("BindShortcuts", dbus::pack(dbus::ObjectPath{*handle}, shortcuts, std::string(""),
                                                       dbus::VariantMap{{"handle_token", dbus::Variant("g2")}})))
        return;

    std::size_t activated = 0;
    auto heard = client.subscribe("type='signal',interface='org.freedesktop.portal.GlobalShortcuts',member='Activated'",
                                  [&](const dbus::Message&) {
                                      std::lock_guard hold(seen.lock);
                                      ++activated;
                                      seen.changed.notify_all();
                                  });
    if (!heard) return;
    // Raised once per round, so each round waits for one more Activated than the last, and a late
    // signal from an earlier round cannot satisfy a later one.
    std::size_t expected = 0;
    print("velmora", "the shell's press to Activated", measure(2000, [&] {
              ++expected;
              portals.shortcut(1, true);
              const bool heard_it = seen.wait([&] { return activated >= expected; });
              // The release is sent inside the round, so each press starts from a released
              // shortcut.
              portals.shortcut(1, false);
              return heard_it;
          }));
}

void run(const char* label, dbus::Connection& client, const std::string& backend_name) {
    // True when Read of the color-scheme key answers without an error; the value itself is not
    // checked.
    const auto read = [&](const std::string& destination, const std::string& interface) {
        return client
            .call({destination, "/org/freedesktop/portal/desktop", interface, "Read",
                   dbus::pack(std::string("org.freedesktop.appearance"), std::string("color-scheme"))})
            .ok();
    };
    print(label, "Peer.Ping of the front end", measure(2000, [&] {
              return client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.DBus.Peer", "Ping", {}})
                  .ok();
          }));
    // Asked of the backend by name on its impl interface, with no front end in between.
    print(label, "Settings.Read, direct", measure(2000, [&] { return read(backend_name, "org.freedesktop.impl.portal.Settings"); }));
    print(label, "Settings.Read, through the front end",
          measure(2000, [&] { return read("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings"); }));
    // Numbers the handle tokens "b1", "b2", … so each Inhibit request gets a fresh path.
    int token = 0;
    print(label, "Inhibit and Close, through the front end", measure(300, [&] {
              auto made = client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                       "org.freedesktop.portal.Inhibit", "Inhibit",
                                       dbus::pack(std::string(""), std::uint32_t{8},
                                                  dbus::VariantMap{{"handle_token", dbus::Variant("b" + std::to_string(++token))}})});
              if (!made) return false;
              // Close is sent to the request path the Inhibit reply names, ending that inhibition.
              const auto handle = std::get<0>(*made->read<dbus::ObjectPath>());
              return client.call({"org.freedesktop.portal.Desktop", handle.value, "org.freedesktop.portal.Request", "Close", {}})
                  .ok();
          }));
}

}  // namespace

int main() {
    velmora::bench::become_subreaper();
    std::string pattern = "/tmp/velmora-portal-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    // Removed last, after every child in it has been stopped, however the run ends.
    const struct Removed {
        std::filesystem::path dir;
        ~Removed() { std::filesystem::remove_all(dir); }
    } removed{dir};
    ::chmod(dir.c_str(), 0700);
    {
        Children children;
        // velmora: its own service, and the front end routed to it by the installed description.
        const std::filesystem::path ours = dir / "velmora";
        std::filesystem::create_directories(ours);
        const std::string address = session_bus(ours, children);
        // The comma expression prints first, then returns 1 from main.
        if (address.empty()) return std::fprintf(stderr, "no bus\n"), 1;
        auto client_opened = dbus::Connection::open_address(address);
        if (!client_opened) return 1;
        dbus::Connection client = std::move(client_opened).value();
        // Outlives the hub, whose listener fills it.
        Seen seen;
        const std::string home = ours.string();
        // The hub sees HOME as this folder and no other variable.
        auto portals = std::make_optional(Portals::serve(PortalStart{
            .theme = {}, .lockdown = {}, .apps_display = "wayland-bench", .own_wayland_display = "nested",
            .notifications = nullptr, .start = {}, .cast_grants = std::nullopt,
            .environment = [home](const std::string& name) {
                return name == "HOME" ? std::optional<std::string>(home) : std::nullopt;
            },
            .bus_address = address}));
        // Each list the shell would be sent replaces seen.shown and wakes every waiter.
        portals->listen(
            [&seen](std::vector<velmora::protocol::PortalRequest> shown, auto) {
                std::lock_guard hold(seen.lock);
                seen.shown = std::move(shown);
                seen.changed.notify_all();
            },
            [] { return true; }, [](const std::string&) { return std::nullopt; });
        portals->hold_idle_through([](bool) {});
        // The front end is spawned only after the velmora backend owns its name.
        if (!eventually([&] { return owned(client, "org.freedesktop.impl.portal.desktop.velmora"); })) return 1;
        // XDG_CURRENT_DESKTOP=velmora with VELMORA_PORTAL_DIR lets the front end find its
        // backend's description.
        children.pids.push_back(spawn({"/usr/libexec/xdg-desktop-portal", "-r"},
                                      {"DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_CURRENT_DESKTOP=velmora",
                                       "XDG_DESKTOP_PORTAL_DIR=" VELMORA_PORTAL_DIR, "HOME=" + ours.string(),
                                       "XDG_RUNTIME_DIR=" + ours.string()},
                                      (ours / "frontend.log").string()));
        if (!eventually([&] { return owned(client, "org.freedesktop.portal.Desktop"); })) return 1;
        run("velmora", client, "org.freedesktop.impl.portal.desktop.velmora");
        // These two need the hub's listener and answer calls, so only velmora is measured on them.
        file_dialogs(client, *portals, seen);
        global_shortcut(client, *portals, seen);
    }
    {
        Children children;
        // xdg-desktop-portal-gtk on weston's headless backend, behind a front end of its own.
        const std::filesystem::path gtk = dir / "gtk";
        std::filesystem::create_directories(gtk);
        ::chmod(gtk.c_str(), 0700);
        const std::string address = session_bus(gtk, children);
        if (address.empty()) return 1;
        const std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_RUNTIME_DIR=" + gtk.string(),
                                           "HOME=" + gtk.string()};
        // With XDG_RUNTIME_DIR set to gtk, weston's socket bench-0 appears in that folder, which
        // the next line waits for.
        children.pids.push_back(spawn({"weston", "--backend=headless-backend.so", "--socket=bench-0", "--idle-time=0"}, env,
                                      (gtk / "weston.log").string()));
        if (!eventually([&] { return std::filesystem::exists(gtk / "bench-0"); })) return std::fprintf(stderr, "no weston\n"), 1;
        auto client_opened = dbus::Connection::open_address(address);
        if (!client_opened) return 1;
        dbus::Connection client = std::move(client_opened).value();
        // The backend and front end get the bus, folder and HOME of env, plus weston's display and
        // a GNOME desktop name.
        auto with = env;
        with.insert(with.end(), {"WAYLAND_DISPLAY=bench-0", "GDK_BACKEND=wayland", "XDG_CURRENT_DESKTOP=gnome"});
        children.pids.push_back(spawn({"/usr/libexec/xdg-desktop-portal-gtk", "-r"}, with, (gtk / "backend.log").string()));
        if (!eventually([&] { return owned(client, "org.freedesktop.impl.portal.desktop.gtk"); }))
            return std::fprintf(stderr, "no gtk backend\n"), 1;
        // The gtk front end is spawned only once the gtk backend owns its name.
        children.pids.push_back(spawn({"/usr/libexec/xdg-desktop-portal", "-r"}, with, (gtk / "frontend.log").string()));
        if (!eventually([&] { return owned(client, "org.freedesktop.portal.Desktop"); })) return 1;
        run("gtk", client, "org.freedesktop.impl.portal.desktop.gtk");
    }
    return 0;
}
