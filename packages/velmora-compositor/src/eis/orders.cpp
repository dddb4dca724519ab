// The order handler: each order from the portal thread is carried out whole, every request it
// causes included, before the next is taken.
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "velmora/compositor/eis/clients.hpp"
#include "velmora/compositor/eis/serve.hpp"
#include "velmora/compositor/eis/translation.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/requests/request_handling.hpp"
#include "velmora/compositor/seat/seat_input.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::eis {

namespace {

// Log target for this handler's messages.
constexpr const char* target = "velmora_compositor::eis";

// The name libxkbcommon gives a keysym; empty when it has none.
std::string keysym_name(std::uint32_t keysym) {
    // The zeroed buffer is read as a string up to its first zero byte.
    std::array<char, 64> buffer{};
    const int written = xkb_keysym_get_name(keysym, buffer.data(), buffer.size());
    // A count of zero or less is treated as no name.
    if (written <= 0) return {};
    return std::string(buffer.data());
}

// Runs on the event loop and holds the surroundings the orders act on, the shared table of served
// clients and each remote-desktop session's translation state. Orders are carried out one at a
// time, in arrival order.
class Orders {
public:
    Orders(EventLoop& loop, Surroundings surroundings, std::shared_ptr<ServedTable> served)
        : loop_(loop), around_(std::make_shared<const Surroundings>(std::move(surroundings))), served_(std::move(served)) {}

    void operator()(Order order) {
        // Picks the carry_out overload for the order's alternative; Open and Barriers are taken by
        // non-const reference so their contents can be moved out.
        std::visit([this](auto& o) { carry_out(o); }, order);
    }

private:
    void carry_out(order::Open& open) {
        // The table stays taken for the whole open, which gets both the table and its shared
        // owner.
        auto table = served_->take();
        clients::open(loop_, around_, *served_, *table, std::move(open));
    }

    // The input-capture orders; other ids, and remote-desktop clients, drop them.
    template <class Change>
    void capturing(std::uint64_t id, Change change) {
        auto table = served_->take();
        const auto found = table->find(id);
        // Unknown ids and clients without a capture part end the order silently.
        if (found == table->end() || !found->second.capture) return;
        change(found->second);
        // A connected client hears of the change at once through a flush; for an unconnected one
        // only the state changes.
        if (found->second.connected()) clients::flush(found->second);
    }

    void carry_out(order::Barriers& barriers) {
        capturing(barriers.id, [&](Served& client) { client.capture->barriers = std::move(barriers.barriers); });
    }
    void carry_out(const order::Enable& enable) {
        capturing(enable.id, [&](Served& client) {
            client.capture->enabled = enable.enabled;
            // Turning capture off also stops any capture under way; turning it on only records the
            // flag.
            if (!enable.enabled) clients::stop_capturing(client);
        });
    }
    void carry_out(const order::Release& release) {
        capturing(release.id, [](Served& client) { clients::stop_capturing(client); });
    }

    void carry_out(const order::End& end) {
        // The session's translation state is removed first, and its let_go releases every key and
        // button it still holds and sends a leave if the pointer was over a window.
        if (auto session = sessions_.extract(end.id)) run(session.mapped().let_go());
        std::optional<ServedClients::node_type> client;
        {
            auto table = served_->take();
            // Extracting inside this block gives the table back when the block ends, before the
            // client is disconnected.
            if (auto found = table->extract(end.id)) client.emplace(std::move(found));
        }
        if (!client) return;
        // The table is given back first: the seat's input path may read it while these run.
        Served& served = client->mapped();
        if (served.connected()) {
            served.connection->disconnect(velmora::eis::DisconnectReason::Disconnected, "the session closed");
            // A failed flush is only logged; the ending goes on regardless.
            if (auto flushed = served.connection->flush(); !flushed)
                log::debug(target, "could not tell an EIS client its session closed",
                           {log::Field::plain("err", flushed.error().text)});
        }
        // Whatever this client's own input still holds is released last, through the same request
        // path as emulated events.
        run(served.input.let_go());
    }

    void carry_out(const order::Emulate& emulate) { emulate_for(emulate.id, emulate.event); }

    void carry_out(const order::Keysym& keysym) {
        const std::string name = keysym_name(keysym.keysym);
        const std::optional<std::uint32_t> key =
            around_->hub->host.with([&name](const Model& model) -> std::optional<std::uint32_t> {
                // No shell config, or no entry under the keysym's name, means no keycode and the
                // keysym is dropped.
                if (!model.shell_config) return std::nullopt;
                const auto& keys = model.shell_config->first;
                const auto found = keys.find(name);
                if (found == keys.end()) return std::nullopt;
                return found->second;
            });
        if (!key) {
            log::debug(target, "no key on this keyboard types an emulated keysym",
                       {log::Field::plain("keysym", keysym.keysym)});
            return;
        }
        emulate_for(keysym.id, emulated::Key{.keycode = *key, .pressed = keysym.pressed});
    }

    void emulate_for(std::uint64_t id, const Emulated& event) {
        const desk::Desk desk = around_->desk();
        // operator[] creates a session's translation state on its first event; it lives until an
        // End for that id.
        run(sessions_[id].translate(event, desk));
    }

    void run(translation::Requests requests) {
        for (ClientRequest& request : requests) around_->run(std::move(request));
    }

    EventLoop& loop_;
    std::shared_ptr<const Surroundings> around_;
    std::shared_ptr<ServedTable> served_;
    // Remote-desktop sessions' emulation, by input key, from their first event to their end.
    std::map<std::uint64_t, translation::Input> sessions_;
};

}  // namespace

Result<Serving, InsertError> serve(EventLoop& loop, Surroundings surroundings) {
    // Orders cross from the portal threads through this channel; the receiving end is handed to
    // the loop, which calls the handler on the loop's thread.
    auto [sender, receiver] = channel<Order>();
    auto served = std::make_shared<ServedTable>();
    auto orders = std::make_shared<Orders>(loop, std::move(surroundings), served);
    auto inserted = loop.insert_channel<Order>(
        std::move(receiver),
        [orders](ChannelEvent<Order> event) -> Handled {
            // The portals hold senders for the whole run; their going changes nothing.
            if (auto* order = std::get_if<Order>(&event)) (*orders)(std::move(*order));
            return Unit{};
        },
        client_requests::most_per_turn);
    // If the loop refuses the channel, its error is passed back and nothing is served.
    if (!inserted) return fail(std::move(inserted).error());
    // The Eis handle carries the sender and a shared counter starting at zero; the served table
    // and the value the loop returned for the channel go back alongside it.
    return Serving{.eis = Eis(std::move(sender), std::make_shared<std::atomic<std::uint64_t>>(0)),
                   .served = std::move(served),
                   .orders = std::move(inserted).value()};
}

Result<Serving, InsertError> serve(EventLoop& loop, VelmoraCompositor& state) {
    // Every callback captures state by reference, so state must outlive the channel's place in the
    // loop.
    return serve(loop, Surroundings{.desk = [&state] { return state.desk(); },
                                    .run = [&state](ClientRequest request) {
                                        handle_client_request(state, std::move(request));
                                    },
                                    .hub = state.hub,
                                    .has_key = [&state](std::uint32_t code) {
                                        return seat_input::keymap_has(state, code);
                                    }});
}

}  // namespace velmora::compositor::eis
