// Served objects: method dispatch, the standard Properties and Introspectable interfaces, and
// the answers of Invocations. sd-bus's own vtables are not used: they refuse property names
// that are not member names (hyphens) and write their own introspection.
#include <set>

#include "codec.hpp"
#include "introspection.hpp"
#include "loop.hpp"
#include "velmora/dbus/limits.hpp"
#include "velmora/log.hpp"
#include "velmora/utf8.hpp"

namespace velmora::dbus::detail {

namespace {

constexpr const char* object_server_target = "velmora_dbus";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";
constexpr const char* introspectable_interface = "org.freedesktop.DBus.Introspectable";

std::string object_server_text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

std::string signature_of_args(const std::vector<Arg>& args) {
    std::string signature;
    for (const Arg& arg : args) signature += arg.type;
    return signature;
}

const Interface* find_interface(const std::vector<std::shared_ptr<const Interface>>& interfaces,
                                const std::string& name) {
    for (const auto& interface : interfaces) {
        if (interface->name == name) return interface.get();
    }
    return nullptr;
}

const Property* find_property(const Interface& interface, const std::string& name) {
    for (const Property& property : interface.properties) {
        if (property.name == name) return &property;
    }
    return nullptr;
}

Error unknown_interface(const std::string& name) {
    return {error_name::unknown_interface, "Unknown interface '" + name + "'."};
}

Error unknown_property(const std::string& name) {
    return {error_name::unknown_property, "Unknown property '" + name + "'."};
}

Result<Variant, Error> read_property(const Interface& interface, const Property& property) {
    Variant value = property.get();
    if (value.signature() != property.type) {
        log::warn(object_server_target, "a property getter returned a value of another type",
                  {log::Field::text("interface", interface.name),
                   log::Field::text("property", property.name),
                   log::Field::text("signature", value.signature())});
        return fail(Error::failed("the property " + property.name + " cannot be read"));
    }
    return value;
}

// A call of our own standing in for `call` when it is answered: the same serial, sender and
// reply flag, none of the arguments.
Result<MessagePtr, int> stand_in_for(sd_bus* bus, sd_bus_message* call) {
    uint64_t cookie = 0;
    int r = sd_bus_message_get_cookie(call, &cookie);
    if (r < 0) return fail(r);
    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_call(bus, &raw, nullptr, sd_bus_message_get_path(call), nullptr,
                                       sd_bus_message_get_member(call));
    if (r < 0) return fail(r);
    MessagePtr stand_in(raw);
    if (const char* sender = sd_bus_message_get_sender(call)) {
        r = sd_bus_message_set_sender(stand_in.get(), sender);
        if (r < 0) return fail(r);
    }
    r = sd_bus_message_set_expect_reply(stand_in.get(), sd_bus_message_get_expect_reply(call) > 0);
    if (r < 0) return fail(r);
    r = sd_bus_message_seal(stand_in.get(), cookie, 0);
    if (r < 0) return fail(r);
    return stand_in;
}

}  // namespace

Result<MessagePtr, int> Loop::reply_target(sd_bus_message* call) { return stand_in_for(bus_.get(), call); }

Result<bool, Error> Loop::add_interface(const std::string& path,
                                        std::shared_ptr<const Interface> interface) {
    if (closing_) return fail(Error::disconnected());
    const auto found = objects_.find(path);
    if (found != objects_.end()) {
        if (find_interface(found->second.interfaces, interface->name) != nullptr) return false;
        found->second.interfaces.push_back(std::move(interface));
        return true;
    }
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_add_object(bus_.get(), &slot, path.c_str(), &Loop::on_object, this);
    if (r < 0) return fail(Error::from_errno(-r));
    Object object{SlotPtr(slot), {}};
    object.interfaces.push_back(std::move(interface));
    objects_.emplace(path, std::move(object));
    return true;
}

Result<bool, Error> Loop::remove_interface(const std::string& path, const std::string& name) {
    const auto found = objects_.find(path);
    if (found == objects_.end()) return false;
    auto& interfaces = found->second.interfaces;
    for (auto it = interfaces.begin(); it != interfaces.end(); ++it) {
        if ((*it)->name != name) continue;
        // A handler of this interface may be running right now; it keeps its own share.
        interfaces.erase(it);
        if (interfaces.empty()) {
            retire(std::move(found->second.slot));
            objects_.erase(found);
        }
        return true;
    }
    return false;
}

int Loop::on_object(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return static_cast<Loop*>(userdata)->dispatch(message);
}

int Loop::dispatch(sd_bus_message* message) {
    const std::string path = object_server_text_or_empty(sd_bus_message_get_path(message));
    const auto found = objects_.find(path);
    if (found == objects_.end()) return 0;
    // A share of each interface, so that a handler may remove its own object.
    const Interfaces interfaces = found->second.interfaces;
    const std::string interface_name = object_server_text_or_empty(sd_bus_message_get_interface(message));
    const std::string member = object_server_text_or_empty(sd_bus_message_get_member(message));

    if (interface_name == properties_interface) {
        return serve_properties(message, interfaces, member);
    }
    if ((interface_name == introspectable_interface || interface_name.empty()) &&
        member == "Introspect") {
        return serve_introspection(message, path, interfaces);
    }

    std::shared_ptr<const Interface> owner;
    const Method* method = nullptr;
    for (const auto& interface : interfaces) {
        if (!interface_name.empty() && interface->name != interface_name) continue;
        owner = interface;
        for (const Method& candidate : interface->methods) {
            if (candidate.name == member) {
                method = &candidate;
                break;
            }
        }
        if (method != nullptr) break;
    }
    if (method == nullptr) {
        if (!interface_name.empty() && owner == nullptr) {
            // Peer and the like are sd-bus's own.
            if (interface_name.rfind("org.freedesktop.DBus.", 0) == 0) return 0;
            return send_error(message, unknown_interface(interface_name));
        }
        const std::string where = interface_name.empty() ? "" : " on interface '" + interface_name + "'";
        return send_error(message,
                          {error_name::unknown_method, "Unknown method '" + member + "'" + where + "."});
    }

    const std::string expected = signature_of_args(method->in);
    const std::string got = object_server_text_or_empty(sd_bus_message_get_signature(message, 1));
    if (got != expected) {
        return send_error(message, Error::invalid_args("Invalid arguments '" + got + "' to call " +
                                                       owner->name + "." + member +
                                                       "(), expecting '" + expected + "'."));
    }
    auto decoded = decode(message, Received::call_or_signal);
    if (!decoded) return send_error(message, decoded.error());
    auto stand_in = reply_target(message);
    if (!stand_in) {
        log::warn(object_server_target, "a method call could not be held for its answer",
                  {log::Field::text("member", member), log::Field::plain("why", SysError(-stand_in.error()).text())});
        return send_error(message, Error::failed("the call cannot be answered"));
    }

    const uint64_t id = next_id_++;
    incoming_.emplace(id, Incoming{std::move(stand_in).value(), member, signature_of_args(method->out)});
    method->handler(Invocation(core_, id, std::move(decoded).value()));
    return 1;
}

int Loop::serve_properties(sd_bus_message* message, const Interfaces& interfaces,
                           const std::string& member) {
    auto decoded = decode(message, Received::call_or_signal);
    if (!decoded) return send_error(message, decoded.error());

    if (member == "Get") {
        auto args = decoded->read<std::string, std::string>();
        if (!args) return send_error(message, args.error());
        const auto& [interface_name, property_name] = *args;
        const Interface* interface = find_interface(interfaces, interface_name);
        if (interface == nullptr) return send_error(message, unknown_interface(interface_name));
        const Property* property = find_property(*interface, property_name);
        if (property == nullptr) return send_error(message, unknown_property(property_name));
        auto value = read_property(*interface, *property);
        if (!value) return send_error(message, value.error());
        return send_reply(message, {Variant::boxed(std::move(value).value())});
    }
    if (member == "GetAll") {
        auto args = decoded->read<std::string>();
        if (!args) return send_error(message, args.error());
        const auto& [interface_name] = *args;
        const Interface* interface = find_interface(interfaces, interface_name);
        if (interface == nullptr) return send_error(message, unknown_interface(interface_name));
        std::vector<Variant> entries;
        for (const Property& property : interface->properties) {
            auto value = read_property(*interface, property);
            if (!value) return send_error(message, value.error());
            entries.push_back(
                Variant::dict_entry(Variant(property.name), Variant::boxed(std::move(value).value())));
        }
        return send_reply(message, {Variant::array("{sv}", std::move(entries))});
    }
    if (member == "Set") {
        auto args = decoded->read<std::string, std::string, Variant>();
        if (!args) return send_error(message, args.error());
        const auto& [interface_name, property_name, value] = *args;
        const Interface* interface = find_interface(interfaces, interface_name);
        if (interface == nullptr) return send_error(message, unknown_interface(interface_name));
        const Property* property = find_property(*interface, property_name);
        if (property == nullptr) return send_error(message, unknown_property(property_name));
        if (!property->set) {
            return send_error(message, {error_name::property_read_only,
                                        "Property '" + property_name + "' is not writable."});
        }
        if (value.signature() != property->type) {
            return send_error(message,
                              Error::invalid_args("Property '" + property_name + "' is of type '" +
                                                  property->type + "', not '" + value.signature() +
                                                  "'."));
        }
        auto set = property->set(value);
        if (!set) return send_error(message, set.error());
        return send_reply(message, {});
    }
    return send_error(message, {error_name::unknown_method, "Unknown method '" + member +
                                                                "' on interface '" +
                                                                properties_interface + "'."});
}

int Loop::serve_introspection(sd_bus_message* message, const std::string& path,
                              const Interfaces& interfaces) {
    const std::string got = object_server_text_or_empty(sd_bus_message_get_signature(message, 1));
    if (!got.empty()) {
        return send_error(message, Error::invalid_args("Introspect takes no arguments"));
    }
    return send_reply(message, {Variant(introspection_xml(interfaces, children_of(path)))});
}

std::vector<std::string> Loop::children_of(const std::string& path) const {
    const std::string prefix = path == "/" ? "/" : path + "/";
    std::set<std::string> children;
    for (auto it = objects_.lower_bound(prefix);
         it != objects_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string rest = it->first.substr(prefix.size());
        children.insert(rest.substr(0, rest.find('/')));
    }
    return {children.begin(), children.end()};
}

int Loop::send_reply(sd_bus_message* call, const Body& body) {
    // A caller that asked for no reply gets none.
    if (sd_bus_message_get_expect_reply(call) <= 0) return 1;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(call, &raw);
    if (r < 0) return r;
    MessagePtr reply(raw);
    r = append_body(reply.get(), body);
    if (r < 0) {
        log::warn(object_server_target, "a reply could not be built",
                  {log::Field::text("member", object_server_text_or_empty(sd_bus_message_get_member(call))),
                   log::Field::plain("why", SysError(-r).text())});
        return send_error(call, Error::failed("the reply could not be built"));
    }
    r = sd_bus_send(bus_.get(), reply.get(), nullptr);
    return r < 0 ? r : 1;
}

int Loop::send_error(sd_bus_message* call, const Error& error) {
    if (sd_bus_message_get_expect_reply(call) <= 0) return 1;
    // The bus drops a connection that sends a malformed error name.
    const Error sent = is_valid_interface_name(error.name) ? error : Error::failed(error.text());
    ErrorBuffer buffer;
    sd_bus_error_set(buffer.get(), sent.name.c_str(), utf8::cut(sent.message, error_message_limit).c_str());
    const int r = sd_bus_reply_method_error(call, buffer.get());
    return r < 0 ? r : 1;
}

void Loop::answer(uint64_t id, Body body) {
    const auto found = incoming_.find(id);
    if (found == incoming_.end()) return;
    const Incoming incoming = std::move(found->second);
    incoming_.erase(found);
    const std::string got = body_signature(body);
    if (got != incoming.out_signature) {
        log::warn(object_server_target, "a method's reply does not match its signature",
                  {log::Field::text("member", incoming.member), log::Field::text("signature", got)});
        send_error(incoming.call.get(), Error::failed("the reply does not match the method's signature"));
        return;
    }
    const int r = send_reply(incoming.call.get(), body);
    if (r < 0) {
        log::debug(object_server_target, "a reply could not be sent",
                   {log::Field::text("member", incoming.member),
                    log::Field::plain("why", SysError(-r).text())});
    }
}

void Loop::answer_error(uint64_t id, const Error& error) {
    const auto found = incoming_.find(id);
    if (found == incoming_.end()) return;
    const Incoming incoming = std::move(found->second);
    incoming_.erase(found);
    send_error(incoming.call.get(), error);
}

}  // namespace velmora::dbus::detail
