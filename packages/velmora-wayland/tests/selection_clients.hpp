/*
 * Test helpers for the selection protocols, from both the compositor side and the client side.
 * SelectionsTest builds Selections on the seat test's display and wires its hooks so that what
 * they are told lands in `set`, `drags` and `received`. The client-side device wrappers cover
 * wl_data_device, primary selection and both data-control families; each writes the types of every
 * offer into an Offers map and its other events into an EventLog. The source wrappers answer every
 * send with fixed text through SourceLog. Program starts a wl-clipboard command under `timeout` on
 * a socket admitted to the display. Every wrapper destroys its own proxies and must go before its
 * client.
 */
#pragma once
// The seat's selections on a test display, clients' devices and sources of every selection
// protocol that write down what they are sent, and wl-clipboard's programs run against it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ext-data-control-v1-client-protocol.h"
#include "primary-selection-unstable-v1-client-protocol.h"
#include "seat_clients.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/testing/child_process.hpp"
#include "velmora/wayland/selections.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace velmora::wayland::testing {

// Reads until end of file and returns what it got. A read error also ends the loop and keeps the
// data so far. The call blocks until every write end of the pipe is closed.
inline std::string read_all(int fd) {
    std::string data;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(got));
    return data;
}

// An empty list reads "[]", so a log can tell an offer with no types apart from no offer; {"a",
// "b"} gives "a,b".
inline std::string joined(const std::vector<std::string>& types) {
    if (types.empty()) return "[]";
    std::string text;
    for (const std::string& type : types) text += (text.empty() ? "" : ",") + type;
    return text;
}

// A pipe whose write end `receive` hands to the protocol; the read end is kept.
template <class F>
OwnedFd ask(F receive) {
    int ends[2];
    // O_CLOEXEC keeps both ends out of any child process spawned while the pipe is open.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    receive(ends[1]);
    // Closing our copy of the write end means the returned read end reaches end of file once the
    // peer closes the copy it was sent.
    close(ends[1]);
    return OwnedFd(ends[0]);
}

// What a device was offered: the types of every offer, the latest selection's offer.
// The test objects below destroy their proxies, offers included; each goes before its client.
inline void destroy_proxy(void* proxy) {
    // Null is allowed because DataSource::destroy leaves its proxy null.
    if (proxy != nullptr) wl_proxy_destroy(static_cast<wl_proxy*>(proxy));
}

// Offers are keyed by their proxy, and each one gets an entry when it is announced, before any of
// its types arrive. The destructor destroys every offer still in the map. `clipboard` and
// `primary` hold the latest selection offer of each kind, or null once cleared. Copying is deleted
// because two copies would destroy the same offers.
struct Offers {
    Offers() = default;
    Offers(const Offers&) = delete;
    Offers& operator=(const Offers&) = delete;
    ~Offers() {
        for (const auto& [offer, _] : types) destroy_proxy(offer);
    }

    // An offer the test destroys itself, handed back for that.
    template <class T>
    T* forget(T* offer) {
        // Erasing the entry takes the offer out of the destructor's reach. Pointers in `clipboard`
        // or `primary` are left as they are.
        types.erase(offer);
        return offer;
    }

    std::map<void*, std::vector<std::string>> types;
    void* clipboard = nullptr;
    void* primary = nullptr;

    // Null reads "none". Any other offer must still be in the map, or at() throws; a forgotten
    // offer is one such case.
    std::string describe(void* offer) const { return offer == nullptr ? "none" : joined(types.at(offer)); }
};

// wl_data_device, with the offers of its selections and drags.
class DataDevice {
public:
    // The listener's user data is `this`, so the object must stay where it is, and copying is
    // deleted. The seat proxy is passed as the wl_seat the request takes.
    DataDevice(wl_data_device_manager* manager, velmora_wl_seat* seat)
        : proxy(wl_data_device_manager_get_data_device(manager, reinterpret_cast<wl_seat*>(seat))) {
        wl_data_device_add_listener(proxy, &listener, this);
    }
    DataDevice(const DataDevice&) = delete;
    DataDevice& operator=(const DataDevice&) = delete;
    ~DataDevice() { destroy_proxy(proxy); }

    wl_data_device* proxy;
    EventLog log;
    Offers offers;
    // `dragged` and `enter_serial` come from the latest enter event. They are left as they are by
    // leave and drop.
    wl_data_offer* dragged = nullptr;
    uint32_t enter_serial = 0;

private:
    static DataDevice& of(void* data) { return *static_cast<DataDevice*>(data); }
    static const wl_data_offer_listener offer_listener;
    static const wl_data_device_listener listener;
};

// The offer listener is added with the device's pointer as its data, so the types go into the
// device's own Offers.
inline const wl_data_offer_listener DataDevice::offer_listener = {
    .offer = [](void* data, wl_data_offer* offer,
                const char* type) { of(data).offers.types[offer].emplace_back(type); },
    .source_actions = [](void* data, wl_data_offer*,
                         uint32_t actions) { of(data).log.push_back(line("source_actions", actions)); },
    .action = [](void* data, wl_data_offer*, uint32_t action) { of(data).log.push_back(line("action", action)); },
};

inline const wl_data_device_listener DataDevice::listener = {
    .data_offer =
        [](void* data, wl_data_device*, wl_data_offer* offer) {
            // operator[] creates an empty entry, so an offer that announces no types still
            // describes as "[]" and is destroyed with the rest.
            of(data).offers.types[offer];
            wl_data_offer_add_listener(offer, &offer_listener, data);
        },
    .enter =
        [](void* data, wl_data_device*, uint32_t serial, wl_surface*, wl_fixed_t x, wl_fixed_t y,
           wl_data_offer* offer) {
            of(data).enter_serial = serial;
            of(data).dragged = offer;
            // A drag with no offer logs "none" in place of its types.
            of(data).log.push_back(line("enter", fixed(x), fixed(y), of(data).offers.describe(offer)));
        },
    .leave = [](void* data, wl_data_device*) { of(data).log.push_back("leave"); },
    .motion = [](void* data, wl_data_device*, uint32_t time, wl_fixed_t x,
                 wl_fixed_t y) { of(data).log.push_back(line("motion", time, fixed(x), fixed(y))); },
    .drop = [](void* data, wl_data_device*) { of(data).log.push_back("drop"); },
    .selection =
        [](void* data, wl_data_device*, wl_data_offer* offer) {
            // A cleared selection sets `clipboard` to null and logs "none". The earlier offer
            // stays in the map until the device goes.
            of(data).offers.clipboard = offer;
            of(data).log.push_back(line("selection", of(data).offers.describe(offer)));
        },
};

// Same pattern for the primary selection protocol. Its selection event fills `primary` and logs
// under "primary".
class PrimaryDevice {
public:
    PrimaryDevice(zwp_primary_selection_device_manager_v1* manager, velmora_wl_seat* seat)
        : proxy(zwp_primary_selection_device_manager_v1_get_device(manager, reinterpret_cast<wl_seat*>(seat))) {
        zwp_primary_selection_device_v1_add_listener(proxy, &listener, this);
    }
    PrimaryDevice(const PrimaryDevice&) = delete;
    PrimaryDevice& operator=(const PrimaryDevice&) = delete;
    ~PrimaryDevice() { destroy_proxy(proxy); }

    zwp_primary_selection_device_v1* proxy;
    EventLog log;
    Offers offers;

private:
    static PrimaryDevice& of(void* data) { return *static_cast<PrimaryDevice*>(data); }
    static const zwp_primary_selection_offer_v1_listener offer_listener;
    static const zwp_primary_selection_device_v1_listener listener;
};

inline const zwp_primary_selection_offer_v1_listener PrimaryDevice::offer_listener = {
    .offer = [](void* data, zwp_primary_selection_offer_v1* offer,
                const char* type) { of(data).offers.types[offer].emplace_back(type); },
};

inline const zwp_primary_selection_device_v1_listener PrimaryDevice::listener = {
    .data_offer =
        [](void* data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* offer) {
            of(data).offers.types[offer];
            zwp_primary_selection_offer_v1_add_listener(offer, &offer_listener, data);
        },
    .selection =
        [](void* data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* offer) {
            of(data).offers.primary = offer;
            of(data).log.push_back(line("primary", of(data).offers.describe(offer)));
        },
};

// A device of either data-control protocol, whose generated code differs only in names.
template <class Protocol>
class ControlDevice {
public:
    // Protocol is a traits struct such as Wlr or Ext, naming the generated types and functions
    // this template calls.
    ControlDevice(typename Protocol::Manager* manager, velmora_wl_seat* seat)
        : proxy(Protocol::get_data_device(manager, reinterpret_cast<wl_seat*>(seat))) {
        Protocol::add_device_listener(proxy, &listener, this);
    }
    ControlDevice(const ControlDevice&) = delete;
    ControlDevice& operator=(const ControlDevice&) = delete;
    ~ControlDevice() { destroy_proxy(proxy); }

    typename Protocol::Device* proxy;
    EventLog log;
    Offers offers;

private:
    using Offer = typename Protocol::Offer;
    using Device = typename Protocol::Device;
    static ControlDevice& of(void* data) { return *static_cast<ControlDevice*>(data); }
    static const typename Protocol::OfferListener offer_listener;
    static const typename Protocol::DeviceListener listener;
};

template <class Protocol>
const typename Protocol::OfferListener ControlDevice<Protocol>::offer_listener = {
    .offer = [](void* data, Offer* offer, const char* type) { of(data).offers.types[offer].emplace_back(type); },
};

// A single data-control device gets both the clipboard and the primary selection, kept apart in
// `clipboard` and `primary`. A `finished` event is only logged and the proxy is kept.
template <class Protocol>
const typename Protocol::DeviceListener ControlDevice<Protocol>::listener = {
    .data_offer =
        [](void* data, Device*, Offer* offer) {
            of(data).offers.types[offer];
            Protocol::add_offer_listener(offer, &offer_listener, data);
        },
    .selection =
        [](void* data, Device*, Offer* offer) {
            of(data).offers.clipboard = offer;
            of(data).log.push_back(line("selection", of(data).offers.describe(offer)));
        },
    .finished = [](void* data, Device*) { of(data).log.push_back("finished"); },
    .primary_selection =
        [](void* data, Device*, Offer* offer) {
            of(data).offers.primary = offer;
            of(data).log.push_back(line("primary", of(data).offers.describe(offer)));
        },
};

// Names for the wlr data-control protocol, in the shape that ControlDevice and ControlSource
// expect of Protocol.
struct Wlr {
    using Manager = zwlr_data_control_manager_v1;
    using Device = zwlr_data_control_device_v1;
    using Offer = zwlr_data_control_offer_v1;
    using Source = zwlr_data_control_source_v1;
    using DeviceListener = zwlr_data_control_device_v1_listener;
    using OfferListener = zwlr_data_control_offer_v1_listener;
    using SourceListener = zwlr_data_control_source_v1_listener;
    static constexpr const wl_interface& manager_interface = zwlr_data_control_manager_v1_interface;
    static constexpr auto get_data_device = zwlr_data_control_manager_v1_get_data_device;
    static constexpr auto create_data_source = zwlr_data_control_manager_v1_create_data_source;
    static constexpr auto add_device_listener = zwlr_data_control_device_v1_add_listener;
    static constexpr auto add_offer_listener = zwlr_data_control_offer_v1_add_listener;
    static constexpr auto add_source_listener = zwlr_data_control_source_v1_add_listener;
    static constexpr auto offer = zwlr_data_control_source_v1_offer;
    static constexpr auto set_selection = zwlr_data_control_device_v1_set_selection;
    static constexpr auto set_primary_selection = zwlr_data_control_device_v1_set_primary_selection;
    static constexpr auto receive = zwlr_data_control_offer_v1_receive;
};

// The same names for the ext data-control protocol, so code written against Protocol runs for
// either family.
struct Ext {
    using Manager = ext_data_control_manager_v1;
    using Device = ext_data_control_device_v1;
    using Offer = ext_data_control_offer_v1;
    using Source = ext_data_control_source_v1;
    using DeviceListener = ext_data_control_device_v1_listener;
    using OfferListener = ext_data_control_offer_v1_listener;
    using SourceListener = ext_data_control_source_v1_listener;
    static constexpr const wl_interface& manager_interface = ext_data_control_manager_v1_interface;
    static constexpr auto get_data_device = ext_data_control_manager_v1_get_data_device;
    static constexpr auto create_data_source = ext_data_control_manager_v1_create_data_source;
    static constexpr auto add_device_listener = ext_data_control_device_v1_add_listener;
    static constexpr auto add_offer_listener = ext_data_control_offer_v1_add_listener;
    static constexpr auto add_source_listener = ext_data_control_source_v1_add_listener;
    static constexpr auto offer = ext_data_control_source_v1_offer;
    static constexpr auto set_selection = ext_data_control_device_v1_set_selection;
    static constexpr auto set_primary_selection = ext_data_control_device_v1_set_primary_selection;
    static constexpr auto receive = ext_data_control_offer_v1_receive;
};

// What a source of any family was sent; a send is answered with `data`.
struct SourceLog {
    std::string data;
    EventLog log;

    // Logs the request, then writes all of `data` in a single write. A shorter write, or a failed
    // one, is logged as "short write". The fd is always closed, so the reader reaches end of file.
    void send(const char* type, int32_t fd) {
        log.push_back(line("send", type));
        if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) log.push_back("short write");
        close(fd);
    }
};

class DataSource : public SourceLog {
public:
    DataSource(wl_data_device_manager* manager, const std::vector<std::string>& types, std::string text)
        : SourceLog{std::move(text), {}}, proxy(wl_data_device_manager_create_data_source(manager)) {
        wl_data_source_add_listener(proxy, &listener, this);
        for (const std::string& type : types) wl_data_source_offer(proxy, type.c_str());
    }
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;
    ~DataSource() { destroy_proxy(proxy); }

    // Destroys the source before the test object goes.
    void destroy() { wl_data_source_destroy(std::exchange(proxy, nullptr)); }

    // Null after destroy(), and the destructor then does nothing.
    wl_data_source* proxy;

private:
    static DataSource& of(void* data) { return *static_cast<DataSource*>(data); }
    static const wl_data_source_listener listener;
};

// Each event is only logged, except send, which is answered through SourceLog::send. A target
// event with no type logs "none".
inline const wl_data_source_listener DataSource::listener = {
    .target = [](void* data, wl_data_source*,
                 const char* type) { of(data).log.push_back(line("target", type ? type : "none")); },
    .send = [](void* data, wl_data_source*, const char* type, int32_t fd) { of(data).send(type, fd); },
    .cancelled = [](void* data, wl_data_source*) { of(data).log.push_back("cancelled"); },
    .dnd_drop_performed = [](void* data, wl_data_source*) { of(data).log.push_back("dnd_drop_performed"); },
    .dnd_finished = [](void* data, wl_data_source*) { of(data).log.push_back("dnd_finished"); },
    .action = [](void* data, wl_data_source*, uint32_t action) { of(data).log.push_back(line("action", action)); },
};

// A primary selection source, whose listener handles only send and cancelled.
class PrimarySource : public SourceLog {
public:
    PrimarySource(zwp_primary_selection_device_manager_v1* manager, const std::vector<std::string>& types,
                  std::string text)
        : SourceLog{std::move(text), {}}, proxy(zwp_primary_selection_device_manager_v1_create_source(manager)) {
        zwp_primary_selection_source_v1_add_listener(proxy, &listener, this);
        for (const std::string& type : types) zwp_primary_selection_source_v1_offer(proxy, type.c_str());
    }
    PrimarySource(const PrimarySource&) = delete;
    PrimarySource& operator=(const PrimarySource&) = delete;
    ~PrimarySource() { destroy_proxy(proxy); }

    zwp_primary_selection_source_v1* proxy;

private:
    static PrimarySource& of(void* data) { return *static_cast<PrimarySource*>(data); }
    static const zwp_primary_selection_source_v1_listener listener;
};

inline const zwp_primary_selection_source_v1_listener PrimarySource::listener = {
    .send = [](void* data, zwp_primary_selection_source_v1*, const char* type,
               int32_t fd) { of(data).send(type, fd); },
    .cancelled = [](void* data, zwp_primary_selection_source_v1*) { of(data).log.push_back("cancelled"); },
};

// A data-control source of either family, set up in the same way as DataSource.
template <class Protocol>
class ControlSource : public SourceLog {
public:
    ControlSource(typename Protocol::Manager* manager, const std::vector<std::string>& types, std::string text)
        : SourceLog{std::move(text), {}}, proxy(Protocol::create_data_source(manager)) {
        Protocol::add_source_listener(proxy, &listener, this);
        for (const std::string& type : types) Protocol::offer(proxy, type.c_str());
    }
    ControlSource(const ControlSource&) = delete;
    ControlSource& operator=(const ControlSource&) = delete;
    ~ControlSource() { destroy_proxy(proxy); }

    typename Protocol::Source* proxy;

private:
    using Source = typename Protocol::Source;
    static ControlSource& of(void* data) { return *static_cast<ControlSource*>(data); }
    static const typename Protocol::SourceListener listener;
};

template <class Protocol>
const typename Protocol::SourceListener ControlSource<Protocol>::listener = {
    .send = [](void* data, Source*, const char* type, int32_t fd) { of(data).send(type, fd); },
    .cancelled = [](void* data, Source*) { of(data).log.push_back("cancelled"); },
};

// A program of wl-clipboard connected to the display through WAYLAND_SOCKET, admitted with
// the given record, its standard output read when it ends.
class Program {
public:
    // The socket end ends[0] is admitted to the display on the loop thread with the record.
    // ends[1] becomes fd 3 in the child, which WAYLAND_SOCKET=3 names, and the child's standard
    // output goes into a pipe. "timeout 20" is put in front, so {"wl-copy", "x"} becomes
    // {"timeout", "20", "wl-copy", "x"}, and arguments[2] names the program in the error.
    Program(LoopTasks& tasks, Display& display, std::vector<std::string> arguments, ClientState record = {Owner{}, false}) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("no socket pair");
        tasks.run([&] { return made(display.admit(ends[0], std::move(record))); });
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        const std::vector<std::string> env = {"WAYLAND_SOCKET=3", "XDG_RUNTIME_DIR=/tmp", "PATH=/usr/bin:/bin"};
        velmora::testing::ChildOptions options{.environment = &env};
        options.files.dup2(output[1], STDOUT_FILENO).dup2(ends[1], 3);
        arguments.insert(arguments.begin(), {"timeout", "20"});
        const pid_t pid = velmora::testing::spawn_child(arguments, options);
        // The parent closes its copies of both child ends. That way output reaches end of file
        // when the child exits, and the child holds the only copy of the client socket.
        close(output[1]);
        close(ends[1]);
        // output_ is set before the pid check, so if the spawn fails and the constructor throws,
        // the member's destructor still closes the read end. pid_ stays 0 then.
        output_ = OwnedFd(output[0]);
        if (pid <= 0) throw std::runtime_error("cannot start " + arguments[2]);
        pid_ = pid;
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // A program that was never waited for is sent SIGTERM and reaped. After wait(), pid_ is 0 and
    // nothing is done.
    ~Program() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    struct Ended {
        int status = -1;
        std::string output;
    };

    // Waits for the end; the status is the exit status (124 after the time-out).
    Ended wait() {
        // The output is read to the end before waitpid, so a child that writes a lot does not
        // block on a full pipe while it is being waited for.
        Ended ended;
        ended.output = read_all(output_.get());
        int status = 0;
        waitpid(std::exchange(pid_, 0), &status, 0);
        // Death by a signal gives -1.
        ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ended;
    }

private:
    pid_t pid_ = 0;
    OwnedFd output_;
};

// The seat with the selections wired to it as the compositor wires them: the focus rule
// asks the seat, and a new keyboard focus is told the selections.
class SelectionsTest : public SeatTest {
protected:
    // focused_client answers with the client of the seat's keyboard focus, or null when nothing
    // has focus. selection_set logs the kind with its types, or "cleared". pointer_grab_holds
    // ignores the surface and is true only for grab_serial. drag_changed appends each state. On a
    // new keyboard focus, the seat's handler tells the selections which client now has it.
    void prepare() override {
        selections.emplace(Selections::create(server.display()));
        selections->set_hooks({
            .focused_client =
                [this]() -> wl_client* {
                    wl_resource* surface = seat->keyboard_focus();
                    return surface != nullptr ? wl_resource_get_client(surface) : nullptr;
                },
            .selection_set =
                [this](SelectionKind kind, const std::optional<std::vector<std::string>>& types) {
                    set.push_back(line(kind == SelectionKind::clipboard ? "clipboard" : "primary",
                                       types ? joined(*types) : "cleared"));
                },
            .pointer_grab_holds = [this](wl_resource*, uint32_t serial) { return serial == grab_serial; },
            .drag_changed = [this](bool dragging) { drags.push_back(dragging); },
        });
        seat->set_handlers({.keyboard_focused = [this](wl_resource* surface) {
            selections->keyboard_focus_entered(wl_resource_get_client(surface));
        }});
    }

public:
    template <class F>
    auto on_selections(F body) {
        return tasks.run([&] { return body(*selections); });
    }

    void focus(wl_resource* surface) {
        on_seat([&](Seat& s) { s.set_keyboard_focus(surface); });
    }

    // Holds the selection with these types; a receive writes "<type>:<text>".
    void hold(SelectionKind kind, std::vector<std::string> types, std::string text) {
        on_selections([&](Selections& s) {
            // `text` is copied into the callback, which may run after hold returns. Each receive
            // records its type. For type "text/plain" and text "hi" it writes "text/plain:hi",
            // ignores the write result, and closes the fd when `fd` goes out of scope.
            s.hold(kind, std::move(types), [this, text](const std::string& type, OwnedFd fd) {
                received.push_back(type);
                std::string data = type + ":" + text;
                (void)!write(fd.get(), data.data(), data.size());
            });
        });
    }

    // Empty until prepare emplaces it.
    std::optional<Selections> selections;
    // What the hooks were told, on the loop thread.
    EventLog set;
    // One entry per drag_changed call, holding the dragging state it reported.
    std::vector<bool> drags;
    std::vector<std::string> received;
    // The serial a drag must name to find the pointer grabbed.
    uint32_t grab_serial = 77;
};

}  // namespace velmora::wayland::testing
