#pragma once
// A portal service of the test's own on a private bus: Portals::serve with a recording shell
// listener, a client connection, and when asked the real portal front end routing to it.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "support/spawn_program.hpp"
#include "support/temp_folder.hpp"
#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/hub.hpp"

namespace velmora::compositor::testing {

using dbus::testing::eventually;

class PortalService;

// The real front end on the bus at `address`, routed by the installed description when the
// desktop is ours; it logs to frontend.log in `home`.
// Its runtime folder is `home` unless given (where a PipeWire daemon listens, say).
inline pid_t spawn_frontend(const std::string& address, const TempFolder& home, const std::string& desktop = "velmora",
                            const std::string& portal_dir = VELMORA_PORTAL_DIR,
                            const std::optional<std::string>& runtime_dir = std::nullopt) {
    return spawn_program({"/usr/libexec/xdg-desktop-portal", "-r", "-v"},
                         {"DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_CURRENT_DESKTOP=" + desktop,
                          "XDG_DESKTOP_PORTAL_DIR=" + portal_dir, "HOME=" + home.path().string(),
                          "XDG_RUNTIME_DIR=" + runtime_dir.value_or(home.path().string())},
                         {.output_file = home.at("frontend.log")});
}

// Whether the front end took its name within 30 s.
inline bool frontend_up(dbus::Connection& client) {
    return eventually([&] {
        auto answer = client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                   dbus::pack(std::string("org.freedesktop.portal.Desktop"))});
        return answer && std::get<0>(*answer->read<bool>());
    }, std::chrono::seconds(30));
}

struct PortalOptions {
    config::ThemeConfig theme;
    config::LockdownConfig lockdown;
    std::shared_ptr<portals::PortalNotificationStore> notifications;
    bool shell_listens = true;
    // Beside HOME and the XDG folders the service reads (CUPS_SERVER, say).
    std::map<std::string, std::string> environment;
    // Where the accounts service is asked; none: the machine's system bus.
    std::optional<std::string> system_bus;
    // Runs on the bus before the portal starts (peers that must be there first).
    std::function<void(PortalService&)> before_serving;
    Starter start;
    std::filesystem::path udev_data = "/run/udev/data";
    // The application behind a parent window; none by default.
    std::function<std::optional<std::string>(const std::string&)> parent_app;
    // Where shots are asked; none: every shot fails as with no engine.
    std::shared_ptr<const casting::Casting> casting;
    // The emulated-input slot the remote-desktop portal reads; empty by default.
    std::shared_ptr<OnceSlot<eis::Eis>> eis = std::make_shared<OnceSlot<eis::Eis>>();
};

// An EIS handle for `Portals::attach` whose orders go nowhere.
inline eis::Eis unheard_eis() {
    return eis::Eis(channel<eis::Order>().first, std::make_shared<std::atomic<std::uint64_t>>(0));
}

// The options of a service whose backends take emulated input through `slot`.
inline PortalOptions with_slot(std::shared_ptr<OnceSlot<eis::Eis>> slot) {
    PortalOptions options;
    options.eis = std::move(slot);
    return options;
}

class PortalService {
public:
    explicit PortalService(PortalOptions options = {}) {
        environment_["HOME"] = home.path().string();
        environment_["XDG_CONFIG_HOME"] = home.at("config");
        environment_["XDG_STATE_HOME"] = home.at("state");
        // The test's own MIME types only.
        environment_["XDG_DATA_HOME"] = home.at("data");
        environment_["XDG_DATA_DIRS"] = home.at("shared");
        for (auto& [name, value] : options.environment) environment_[name] = value;
        if (options.before_serving) options.before_serving(*this);
        portals.emplace(Portals::serve(PortalStart{
            .theme = options.theme,
            .lockdown = options.lockdown,
            .apps_display = "wayland-7",
            .own_wayland_display = std::nullopt,
            .notifications = std::move(options.notifications),
            .start = std::move(options.start),
            .cast_grants = std::nullopt,
            .environment = [this](const std::string& name) -> std::optional<std::string> {
                const auto found = environment_.find(name);
                if (found == environment_.end()) return std::nullopt;
                return found->second;
            },
            .bus_address = bus.address(),
            .udev_data = std::move(options.udev_data),
            .system_bus_address = options.system_bus,
            .casting = std::move(options.casting),
            .eis = std::move(options.eis),
        }));
        portals->listen(
            [heard = heard_](std::vector<protocol::PortalRequest> requests, std::vector<protocol::Capturing> capturing) {
                std::lock_guard hold(heard->lock);
                heard->published.push_back(std::move(requests));
                heard->capturing = std::move(capturing);
            },
            [shell = options.shell_listens] { return shell; },
            [parent_app = std::move(options.parent_app)](const std::string& window) -> std::optional<std::string> {
                return parent_app ? parent_app(window) : std::nullopt;
            });
        portals->hold_idle_through([heard = heard_](bool held) {
            std::lock_guard hold(heard->lock);
            heard->idle.push_back(held);
        });
        portals->show_wallpaper([heard = heard_](protocol::PortalWallpaper wallpaper) {
            std::lock_guard hold(heard->lock);
            heard->wallpapers.push_back(std::move(wallpaper));
        });
        EXPECT_TRUE(eventually([this] { return owned(); }, std::chrono::seconds(20))) << "the portal never took its name";
    }

    // Every sender gone, the portal thread ends, but its objects stay on the bus until the bus
    // itself ends, last.
    ~PortalService() {
        stop_frontend();
        portals.reset();
    }

    bool owned() {
        auto answer = client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                   dbus::pack(std::string(portals::portal_name))});
        return answer && std::get<0>(*answer->read<bool>());
    }

    // A call to the backend itself.
    Result<dbus::Message, dbus::Error> call(const std::string& interface, const std::string& member, dbus::Body body,
                                            const std::string& path = portals::portal_path) {
        return client.call({portals::portal_name, path, interface, member, std::move(body)});
    }

    // Every property of one of the backend's interfaces; none when the call fails.
    dbus::VariantMap properties(const std::string& interface) {
        const auto read = call("org.freedesktop.DBus.Properties", "GetAll", dbus::pack(interface));
        EXPECT_TRUE(read.ok()) << read.error().text();
        return read ? std::get<0>(*read->read<dbus::VariantMap>()) : dbus::VariantMap{};
    }
    // The portal object's introspection data from the element of `interface` on.
    std::string introspected(const std::string& interface) {
        const auto xml = call("org.freedesktop.DBus.Introspectable", "Introspect", {});
        EXPECT_TRUE(xml.ok()) << xml.error().text();
        const std::string all = xml ? std::get<0>(*xml->read<std::string>()) : "";
        return all.substr(std::min(all.find("\"" + interface + "\""), all.size()));
    }

    // The open dialogs as the shell last saw them.
    std::vector<protocol::PortalRequest> shown() {
        std::lock_guard hold(heard_->lock);
        return heard_->published.empty() ? std::vector<protocol::PortalRequest>{} : heard_->published.back();
    }
    // The running captures as the shell last saw them.
    std::vector<protocol::Capturing> capturing() {
        std::lock_guard hold(heard_->lock);
        return heard_->capturing;
    }
    std::vector<bool> idle() {
        std::lock_guard hold(heard_->lock);
        return heard_->idle;
    }
    // Every wallpaper the shell was told, the one at start first.
    std::vector<protocol::PortalWallpaper> wallpapers() {
        std::lock_guard hold(heard_->lock);
        return heard_->wallpapers;
    }

    // The real front end, routed here by the installed description. `wait` for its name.
    void start_frontend(const std::string& desktop = "velmora", bool wait = true) {
        frontend_ = spawn_frontend(bus.address(), home, desktop);
        ASSERT_GT(frontend_, 0);
        if (wait) {
            ASSERT_TRUE(frontend_up(client)) << contents(home.at("frontend.log"));
        }
    }
    void stop_frontend() {
        if (frontend_ <= 0) return;
        ::kill(frontend_, SIGTERM);
        int status = 0;
        ::waitpid(frontend_, &status, 0);
        frontend_ = -1;
    }
    pid_t frontend() const { return frontend_; }

    // A call through the front end, as an application makes it.
    Result<dbus::Message, dbus::Error> through(const std::string& interface, const std::string& member, dbus::Body body,
                                               const std::string& path = "/org/freedesktop/portal/desktop") {
        return client.call({"org.freedesktop.portal.Desktop", path, interface, member, std::move(body)});
    }

    dbus::testing::PrivateBus bus;
    TempFolder home;
    dbus::Connection client = bus.connect();
    std::optional<Portals> portals;

private:
    std::map<std::string, std::string> environment_;
    // What the portal thread tells the shell; shared, because the thread may still publish
    // while it lets go of its sessions after this fixture is gone.
    struct Heard {
        std::mutex lock;
        std::vector<std::vector<protocol::PortalRequest>> published;
        std::vector<protocol::Capturing> capturing;
        std::vector<bool> idle;
        std::vector<protocol::PortalWallpaper> wallpapers;
    };
    std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
    pid_t frontend_ = -1;
};

// The body of an open dialog of kind `Kind`.
template <class Kind>
auto body_of(const protocol::PortalRequest& item) {
    return std::get<Kind>(static_cast<const protocol::portal_kind::Alternatives&>(item.kind)).body;
}

// A method of the backend called from a thread of its own: it returns once its dialog ends.
inline std::future<Result<dbus::Message, dbus::Error>> calling(PortalService& service, std::string interface,
                                                               std::string member, dbus::Body body) {
    return std::async(std::launch::async, [&service, interface, member, body = std::move(body)] {
        return service.call(interface, member, body);
    });
}

// The signals that match a rule, as they come.
class Heard {
public:
    Heard(dbus::Connection& connection, const std::string& rule) {
        auto subscribed = connection.subscribe(rule, [this](const dbus::Message& message) {
            std::lock_guard hold(lock_);
            messages_.push_back(message);
        });
        EXPECT_TRUE(subscribed.ok());
        if (subscribed) subscription_.emplace(std::move(subscribed).value());
    }
    std::vector<dbus::Message> messages() {
        std::lock_guard hold(lock_);
        return messages_;
    }
    bool count_reaches(std::size_t count) {
        return eventually([&] { return messages().size() >= count; }, std::chrono::seconds(20));
    }

private:
    std::mutex lock_;
    std::vector<dbus::Message> messages_;
    std::optional<dbus::Subscription> subscription_;
};

// A D-Bus error reply of this name and text.
inline void expect_error(const Result<dbus::Message, dbus::Error>& answered, const std::string& name,
                         const std::string& message) {
    ASSERT_FALSE(answered.ok()) << message;
    EXPECT_EQ(answered.error().name, name);
    EXPECT_EQ(answered.error().message, message);
}

// A match rule for one signal.
inline std::string rule(const std::string& interface, const std::string& member) {
    return "type='signal',interface='" + interface + "',member='" + member + "'";
}

// The Response that the front end sent for the request at `handle`.
inline std::optional<std::tuple<std::uint32_t, dbus::VariantMap>> response_at(Heard& responses, const std::string& handle) {
    std::optional<std::tuple<std::uint32_t, dbus::VariantMap>> said;
    eventually([&] {
        for (const auto& message : responses.messages())
            if (message.path == handle) said = *message.read<std::uint32_t, dbus::VariantMap>();
        return said.has_value();
    }, std::chrono::seconds(20));
    return said;
}

}  // namespace velmora::compositor::testing
