#pragma once
// The EIS server's served clients, keyed by client id: shared by the order handler and the
// seat's input path on the event loop, one user at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/compositor/eis/capture.hpp"
#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/eis/translation.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/eis/server.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor::eis {

namespace devices {
// In the order devices are made.
enum class Kind { Keyboard, Pointer, AbsolutePointer, Touchscreen };
}  // namespace devices

struct Device {
    devices::Kind kind;
    std::uint64_t id;  // the device's object on the connection
};

// One served EIS client.
struct Served {
    translation::Input input;
    // Present exactly when the client was opened for input capture.
    std::optional<capture::Capture> capture;
    std::vector<Device> devices;  // in creation order
    // The client's socket in the loop: it goes with the record. A client dropped during its
    // handshake keeps its record, without a source or a connection, until its session ends.
    std::optional<Registration> source;
    // The protocol connection from the start until the client is dropped; the client counts
    // as connected once its handshake finished and it was offered the seat.
    std::unique_ptr<velmora::eis::Connection> connection;
    std::uint64_t seat = 0;
    DeviceSet allowed;
    // Given back when the connection ends, with the record or before it.
    std::shared_ptr<const Place> place;

    bool connected() const { return seat != 0; }
    // The first device of a kind, when the client has one.
    const Device* first(devices::Kind kind) const {
        for (const Device& device : devices)
            if (device.kind == kind) return &device;
        return nullptr;
    }
};

using ServedClients = std::map<std::uint64_t, Served>;

class ServedTable {
public:
    // The table while it is held; given back when this goes.
    class Taken {
    public:
        explicit Taken(ServedTable& table) : table_(&table) { table.in_use_ = true; }
        Taken(Taken&& other) noexcept : table_(std::exchange(other.table_, nullptr)) {}
        Taken& operator=(Taken&&) = delete;
        ~Taken() {
            if (table_ != nullptr) table_->in_use_ = false;
        }
        ServedClients& operator*() const { return table_->clients_; }
        ServedClients* operator->() const { return &table_->clients_; }

    private:
        ServedTable* table_;
    };

    // Holding it twice is a fault of the loop's own code.
    Taken take() {
        check(!in_use_, "the served EIS clients are used by one at a time");
        return Taken(*this);
    }
    // None while somebody else holds it.
    std::optional<Taken> try_take() {
        if (in_use_) return std::nullopt;
        return Taken(*this);
    }

private:
    ServedClients clients_;
    bool in_use_ = false;
};

}  // namespace velmora::compositor::eis
