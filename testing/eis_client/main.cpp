// velmora-eis-client: a small EIS client driven line by line.
//
//   velmora-eis-client sender|receiver [--fd N] [--name NAME]
//
// The socket is the descriptor given by --fd, else the number in VELMORA_EIS_SOCKET. Each
// event is printed as one line ("connected", then e.g. `ei_device.name("pointer")`); a
// keymap's text follows its event as `keymap: ...`. Requests are read from standard input,
// one a line; the device they go to is the first with the interface they need:
//   bind CAPABILITY...      pointer pointer_absolute scroll button keyboard touchscreen
//   start_emulating SEQ | stop_emulating | frame [TIMESTAMP]   (every device)
//   motion DX DY | absolute X Y | button CODE press|release | scroll DX DY
//   scroll_discrete X Y | scroll_stop [cancel] | key CODE press|release
//   touch_down ID X Y | touch_motion ID X Y | touch_up ID | touch_cancel ID
//   release DEVICE-NAME | sync | disconnect
// It ends with status 0 when the server disconnects it or it disconnects, 1 on an error.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "velmora/eis/client.hpp"

namespace {

using namespace velmora::eis;

// One device the seat announced: its object id from the seat's device event, and a name that stays
// empty until the device's name event arrives.
struct Device {
    uint64_t id;
    std::string name;
};

// Keeps the state the request commands need, the first seat and the live devices in announcement
// order, updating it from server events and turning input lines into client requests.
class Driver {
public:
    // Holds only a reference, so the client must outlive the driver.
    explicit Driver(Client& client) : client_(client) {}

    // False when the client is done.
    bool on_events(const Client::Dispatched& dispatched) {
        // Events of one dispatch are handled in order; a disconnected event stops the batch, so
        // anything after it is neither recorded nor printed.
        for (const Client::Incoming& in : dispatched.incoming) {
            if (in.kind == Client::Incoming::Kind::Connected) {
                std::printf("connected\n");
                continue;
            }
            const Message& event = in.event;
            // Only the first seat is kept, since seat_ stays 0 until one arrives; later seats are
            // printed but never bound.
            if (event.is(Interface::Connection, event::connection::seat) && seat_ == 0) seat_ = event.u64(0);
            if (event.is(Interface::Seat, event::seat::device)) devices_.push_back({event.u64(0), ""});
            // The name event is matched to a device by its object id; a name for an unknown object
            // is printed and dropped.
            if (event.is(Interface::Device, event::device::name))
                for (Device& device : devices_)
                    if (device.id == event.object) device.name = event.str(0);
            // Removing the destroyed device keeps the broadcast commands and with() from targeting
            // it.
            if (event.is(Interface::Device, event::device::destroyed)) std::erase_if(devices_, [&](const Device& d) { return d.id == event.object; });
            std::printf("%s\n", describe(event, false).c_str());
            // The keymap text is printed after the event line, so `keymap:` always follows its own
            // event.
            if (event.is(Interface::Keyboard, event::keyboard::keymap)) print_keymap(event);
            if (event.is(Interface::Connection, event::connection::disconnected)) {
                std::fflush(stdout);
                return false;
            }
        }
        // Flushed after every batch so a test reading lines sees them without waiting for the
        // buffer to fill.
        std::fflush(stdout);
        // A dispatch error is reported after the batch's events; failed_ then makes main end with
        // status 1.
        if (dispatched.error) {
            std::printf("error: %s\n", dispatched.error->text.c_str());
            std::fflush(stdout);
            failed_ = true;
            return false;
        }
        return true;
    }

    // False after `disconnect`.
    bool on_line(const std::string& line) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command.empty()) return true;
        // Cleared only by requests that can miss their target; the commands sent to every device
        // leave it true even when there are none.
        bool sent = true;
        if (command == "bind") {
            uint64_t mask = 0;
            // Each name gets the "ei_" prefix, so "pointer" looks up "ei_pointer"; unknown names
            // are warned about and left out of the mask, and the bind still goes to seat_, which
            // is 0 before any seat event.
            for (std::string name; in >> name;) {
                const auto interface = interface_named("ei_" + name);
                if (interface) mask |= client_.capability(seat_, *interface);
                else warn("no capability " + name);
            }
            sent = client_.bind(seat_, mask);
        } else if (command == "start_emulating") {
            // A missing or unreadable number leaves the default 0, here and in the other commands.
            uint32_t sequence = 0;
            in >> sequence;
            for (const Device& device : devices_) client_.start_emulating(device.id, sequence);
        } else if (command == "stop_emulating") {
            for (const Device& device : devices_) client_.stop_emulating(device.id);
        } else if (command == "frame") {
            uint64_t timestamp = 0;
            in >> timestamp;
            for (const Device& device : devices_) client_.frame(device.id, timestamp);
        } else if (command == "motion") {
            float x = 0, y = 0;
            in >> x >> y;
            // The target is the first device offering the interface, or 0 when none does.
            sent = client_.motion_relative(with(Interface::Pointer), x, y);
        } else if (command == "absolute") {
            float x = 0, y = 0;
            in >> x >> y;
            sent = client_.motion_absolute(with(Interface::PointerAbsolute), x, y);
        } else if (command == "button" || command == "key") {
            uint32_t code = 0;
            std::string state;
            in >> code >> state;
            // Any word other than "press", including none, sends a release.
            const bool pressed = state == "press";
            sent = command == "button" ? client_.button(with(Interface::Button), code, pressed)
                                       : client_.key(with(Interface::Keyboard), code, pressed);
        } else if (command == "scroll") {
            float x = 0, y = 0;
            in >> x >> y;
            sent = client_.scroll(with(Interface::Scroll), x, y);
        } else if (command == "scroll_discrete") {
            int32_t x = 0, y = 0;
            in >> x >> y;
            sent = client_.scroll_discrete(with(Interface::Scroll), x, y);
        } else if (command == "scroll_stop") {
            std::string cancel;
            in >> cancel;
            // Both axes are always stopped; the last flag is set only when the word is "cancel".
            sent = client_.scroll_stop(with(Interface::Scroll), true, true, cancel == "cancel");
        } else if (command == "touch_down" || command == "touch_motion") {
            uint32_t touch = 0;
            float x = 0, y = 0;
            in >> touch >> x >> y;
            const uint64_t device = with(Interface::Touchscreen);
            sent = command == "touch_down" ? client_.touch_down(device, touch, x, y)
                                           : client_.touch_motion(device, touch, x, y);
        } else if (command == "touch_up" || command == "touch_cancel") {
            uint32_t touch = 0;
            in >> touch;
            const uint64_t device = with(Interface::Touchscreen);
            sent = command == "touch_up" ? client_.touch_up(device, touch) : client_.touch_cancel(device, touch);
        } else if (command == "release") {
            std::string name;
            // The rest of the line, leading spaces skipped, is the name, so names with spaces
            // match whole.
            std::getline(in >> std::ws, name);
            // Starts false so an unmatched name is warned about; every device with that name is
            // released.
            sent = false;
            for (const Device& device : devices_)
                if (device.name == name) sent = client_.release(device.id);
        } else if (command == "sync") {
            // A sync result of 0 counts as not sent.
            sent = client_.sync() != 0;
        } else if (command == "disconnect") {
            // Returning false makes main flush this request and exit with status 0.
            client_.disconnect();
            return false;
        } else {
            // An unknown command gets only this warning, not the nothing-to-send one.
            warn("no command " + command);
            return true;
        }
        if (!sent) warn("nothing to send " + command + " to");
        return true;
    }

    bool failed() const { return failed_; }

private:
    // The first device, in announcement order, that has the interface; 0 when none has it.
    uint64_t with(Interface interface) const {
        for (const Device& device : devices_)
            if (client_.interface_object(device.id, interface)) return device.id;
        return 0;
    }

    static void warn(const std::string& text) { std::fprintf(stderr, "velmora-eis-client: %s\n", text.c_str()); }

    // Argument 2 carries the keymap's descriptor and argument 1 its size; pread reads from offset
    // 0 without moving the descriptor's offset, a short or failed read trims the text, and
    // newlines become spaces so the keymap stays on one line.
    static void print_keymap(const Message& event) {
        const int fd = std::get<velmora::OwnedFd>(event.args.at(2)).get();
        const size_t size = event.u32(1);
        std::string text(size, '\0');
        const ssize_t got = size > 0 ? ::pread(fd, text.data(), size, 0) : 0;
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        for (char& c : text)
            if (c == '\n') c = ' ';
        std::printf("keymap: %s\n", text.c_str());
    }

    Client& client_;
    uint64_t seat_ = 0;
    std::vector<Device> devices_;
    bool failed_ = false;
};

int usage() {
    std::fprintf(stderr, "usage: velmora-eis-client sender|receiver [--fd N] [--name NAME]\n"
                         "  (without --fd the socket is the descriptor named by VELMORA_EIS_SOCKET)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string role = argv[1];
    if (role != "sender" && role != "receiver") return usage();
    std::optional<int> fd;
    std::string name = "velmora-eis-client";
    // Options are taken in pairs; a name other than --fd or --name gives the usage status 2.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--fd") == 0) fd = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--name") == 0) name = argv[i + 1];
        else return usage();
    }
    if (!fd) {
        const char* from_environment = std::getenv("VELMORA_EIS_SOCKET");
        if (!from_environment || !*from_environment) return usage();
        fd = std::atoi(from_environment);
    }
    // F_GETFD fails on a descriptor that is not open; once it passes, the socket is made
    // non-blocking so dispatch and flush do not stall the poll loop.
    if (*fd < 0 || ::fcntl(*fd, F_GETFD) < 0) {
        std::fprintf(stderr, "velmora-eis-client: no socket at descriptor %d\n", *fd);
        return 1;
    }
    ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) | O_NONBLOCK);
    // The client takes ownership of the descriptor.
    Client client(velmora::OwnedFd(*fd), role == "sender" ? ContextType::Sender : ContextType::Receiver, name);
    Driver driver(client);
    std::string pending;  // standard input not yet ended by a newline
    bool input_open = true;
    for (;;) {
        // Rebuilt each pass; once standard input ends, passing a count of 1 leaves its entry out
        // of the poll.
        pollfd fds[2] = {{client.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, input_open ? 2 : 1, -1) < 0) continue;
        // Server events are handled first; the flush afterwards sends anything the client queued
        // while dispatching.
        if (fds[0].revents) {
            if (!driver.on_events(client.dispatch())) break;
            (void)client.flush();
        }
        if (input_open && fds[1].revents) {
            char buffer[4096];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                // Standard input's end leaves the connection to the server.
                input_open = false;
                continue;
            }
            pending.append(buffer, static_cast<size_t>(got));
            bool going = true;
            // Only complete lines are handled and a partial one waits in pending; lines after a
            // disconnect are not carried out.
            for (size_t end; going && (end = pending.find('\n')) != std::string::npos;) {
                going = driver.on_line(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            // All requests from this read go out in one flush; a failed flush prints the error and
            // ends with status 1.
            if (const auto flushed = client.flush(); !flushed) {
                std::printf("error: %s\n", flushed.error().text.c_str());
                return 1;
            }
            // After a disconnect has been flushed the program ends at once with status 0, without
            // waiting for the server.
            if (!going) return 0;
        }
    }
    // The loop ends only when on_events returns false: status 1 after a dispatch error, 0 after a
    // disconnected event.
    return driver.failed() ? 1 : 0;
}
