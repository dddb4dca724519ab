#pragma once
// The connection's thread: it alone touches the sd_bus and everything hanging off it.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core.hpp"
#include "handles.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/dbus/message.hpp"

namespace velmora::dbus::detail {

using ReplyHandler = std::function<void(Result<Message, Error>)>;
using SignalHandler = std::function<void(const Message&)>;

class Loop {
public:
    Loop(std::shared_ptr<Core> core, BusPtr bus);
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    ~Loop();

    // Until the owner asks it to stop or the bus goes away.
    void run();

    // Blocks this thread until the reply or the time-out.
    Result<Message, Error> call_here(const MethodCall& call, Timeout timeout);
    void call_async(const MethodCall& call, Timeout timeout, ReplyHandler on_reply);
    Result<Unit, Error> call_no_reply(const MethodCall& call);
    Result<Unit, Error> emit(const Signal& signal);

    Result<bool, Error> add_interface(const std::string& path,
                                      std::shared_ptr<const Interface> interface);
    Result<bool, Error> remove_interface(const std::string& path, const std::string& name);

    Result<uint64_t, Error> subscribe(const std::string& rule, SignalHandler handler);
    void unsubscribe(uint64_t id);

    // Answers of Invocations.
    void answer(uint64_t id, Body body);
    void answer_error(uint64_t id, const Error& error);

private:
    struct PendingCall {
        Loop* loop;
        uint64_t id;
        SlotPtr slot;
        ReplyHandler on_reply;
    };
    struct Match {
        SlotPtr slot;
        std::shared_ptr<SignalHandler> handler;
    };
    struct Object {
        SlotPtr slot;
        std::vector<std::shared_ptr<const Interface>> interfaces;
    };
    // A call being served: a stand-in of the call with its serial, sender and reply flag but
    // none of its arguments, so that a call that waits holds no more than that.
    struct Incoming {
        MessagePtr call;
        std::string member;
        std::string out_signature;
    };
    using Interfaces = std::vector<std::shared_ptr<const Interface>>;

    static int on_reply(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int on_match(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int on_object(sd_bus_message* message, void* userdata, sd_bus_error* error);

    bool wait();
    void finish();
    Result<MessagePtr, Error> build_call(const MethodCall& call);
    // Slots and records are released between two rounds of processing, never inside an sd-bus
    // callback that may still be using them.
    void retire(std::shared_ptr<void> thing) { retired_.push_back(std::move(thing)); }

    // The served objects (object_server.cpp).
    int dispatch(sd_bus_message* message);
    int serve_properties(sd_bus_message* message, const Interfaces& interfaces,
                         const std::string& member);
    int serve_introspection(sd_bus_message* message, const std::string& path,
                            const Interfaces& interfaces);
    std::vector<std::string> children_of(const std::string& path) const;
    Result<MessagePtr, int> reply_target(sd_bus_message* call);
    int send_reply(sd_bus_message* call, const Body& body);
    int send_error(sd_bus_message* call, const Error& error);

    std::shared_ptr<Core> core_;
    BusPtr bus_;
    bool closing_ = false;
    uint64_t next_id_ = 1;
    std::map<uint64_t, std::unique_ptr<PendingCall>> calls_;
    std::map<uint64_t, std::unique_ptr<Match>> matches_;
    std::map<std::string, Object> objects_;
    std::map<uint64_t, Incoming> incoming_;
    std::vector<std::shared_ptr<void>> retired_;
};

}  // namespace velmora::dbus::detail
