#pragma once
// The EIS server's served clients, keyed by client id: shared by the order handler and the
// seat's input path on the event loop, one user at a time.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/eis/translation.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor::eis {

// One served EIS client. Its devices, its protocol connection and its input-capture state
// join it with the client connections themselves.
struct Served {
    translation::Input input;
    // The client's connection in the loop: it goes with the record.
    std::optional<Registration> source;
    DeviceSet allowed;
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
