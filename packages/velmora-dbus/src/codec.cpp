#include "codec.hpp"

#include <cstring>

#include "velmora/dbus/limits.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::dbus::detail {

namespace {

template <class T>
int append_fixed(sd_bus_message* message, const Variant& value) {
    const T held = *value.basic<T>(value.type());
    return sd_bus_message_append_basic(message, value.type(), &held);
}

int append_value(sd_bus_message* message, const Variant& value) {
    const std::string& signature = value.signature();
    switch (value.type()) {
        case 'y': return append_fixed<uint8_t>(message, value);
        case 'b': {
            const int held = *value.basic<bool>('b') ? 1 : 0;
            return sd_bus_message_append_basic(message, 'b', &held);
        }
        case 'n': return append_fixed<int16_t>(message, value);
        case 'q': return append_fixed<uint16_t>(message, value);
        case 'i': return append_fixed<int32_t>(message, value);
        case 'u': return append_fixed<uint32_t>(message, value);
        case 'x': return append_fixed<int64_t>(message, value);
        case 't': return append_fixed<uint64_t>(message, value);
        case 'd': return append_fixed<double>(message, value);
        case 's':
        case 'o':
        case 'g': {
            const std::string& text = *value.basic<std::string>(value.type());
            // The wire cannot carry a NUL inside a string; refuse rather than cut it short.
            if (text.find('\0') != std::string::npos) return -EINVAL;
            return sd_bus_message_append_basic(message, value.type(), text.c_str());
        }
        case 'h': {
            const int fd = value.basic<UnixFd>('h')->get();
            return sd_bus_message_append_basic(message, 'h', &fd);
        }
        default: break;
    }

    if (const std::vector<uint8_t>* bytes = value.byte_data()) {
        return sd_bus_message_append_array(message, 'y', bytes->data(), bytes->size());
    }
    char container = 0;
    std::string contents;
    switch (value.type()) {
        case 'a':
            container = 'a';
            contents = signature.substr(1);
            break;
        case '(':
            container = 'r';
            contents = signature.substr(1, signature.size() - 2);
            break;
        case '{':
            container = 'e';
            contents = signature.substr(1, signature.size() - 2);
            break;
        case 'v':
            container = 'v';
            contents = value.items().front().signature();
            break;
        default: return -EINVAL;
    }
    int r = sd_bus_message_open_container(message, container, contents.c_str());
    if (r < 0) return r;
    for (const Variant& item : value.items()) {
        r = append_value(message, item);
        if (r < 0) return r;
    }
    return sd_bus_message_close_container(message);
}

template <class T>
Result<Variant, int> read_fixed(sd_bus_message* message, char type) {
    T held{};
    const int r = sd_bus_message_read_basic(message, type, &held);
    if (r < 0) return fail(r);
    return Variant(held);
}

// What is left of a message's limits as it is decoded.
struct Budget {
    std::size_t values = 0;
    std::size_t depth = 0;
    std::string beyond;  // the limit passed, once one is

    bool spend_value() {
        if (++values <= decoded_values_limit) return true;
        beyond = "more than " + std::to_string(decoded_values_limit) + " values in one message";
        return false;
    }
    bool allow_entries(std::size_t entries) {
        if (entries <= decoded_entries_limit) return true;
        beyond = "an array or dictionary of more than " + std::to_string(decoded_entries_limit) + " entries";
        return false;
    }
    bool enter() {
        if (++depth <= decoded_depth_limit) return true;
        beyond = "containers nested more than " + std::to_string(decoded_depth_limit) + " deep";
        return false;
    }
    void leave() { --depth; }
};

Result<Variant, int> read_value(sd_bus_message* message, Budget& budget);

// Every value up to the end of the container entered last.
Result<std::vector<Variant>, int> read_items(sd_bus_message* message, Budget& budget) {
    std::vector<Variant> items;
    for (;;) {
        const int r = sd_bus_message_peek_type(message, nullptr, nullptr);
        if (r < 0) return fail(r);
        if (r == 0) return items;
        if (!budget.allow_entries(items.size() + 1)) return fail(-E2BIG);
        auto item = read_value(message, budget);
        if (!item) return fail(item.error());
        items.push_back(std::move(item).value());
    }
}

Result<Variant, int> read_container(sd_bus_message* message, char type, const char* contents, Budget& budget) {
    if (type == 'a' && std::strcmp(contents, "y") == 0) {
        const void* data = nullptr;
        std::size_t size = 0;
        const int r = sd_bus_message_read_array(message, 'y', &data, &size);
        if (r < 0) return fail(r);
        const auto* first = static_cast<const uint8_t*>(data);
        return Variant::byte_array(std::vector<uint8_t>(first, first + size));
    }
    if (!budget.enter()) return fail(-E2BIG);
    int r = sd_bus_message_enter_container(message, type, contents);
    if (r < 0) return fail(r);
    auto items = read_items(message, budget);
    if (!items) return fail(items.error());
    budget.leave();
    r = sd_bus_message_exit_container(message);
    if (r < 0) return fail(r);
    std::vector<Variant> values = std::move(items).value();
    switch (type) {
        case 'a': return Variant::array(contents, std::move(values));
        case 'r': return Variant::structure(std::move(values));
        case 'e':
            if (values.size() != 2) return fail(-EBADMSG);
            return Variant::dict_entry(std::move(values[0]), std::move(values[1]));
        case 'v':
            if (values.size() != 1) return fail(-EBADMSG);
            return Variant::boxed(std::move(values[0]));
        default: return fail(-EBADMSG);
    }
}

Result<Variant, int> read_value(sd_bus_message* message, Budget& budget) {
    if (!budget.spend_value()) return fail(-E2BIG);
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(message, &type, &contents);
    if (r < 0) return fail(r);
    if (r == 0) return fail(-EBADMSG);
    switch (type) {
        case 'y': return read_fixed<uint8_t>(message, type);
        case 'b': {
            int held = 0;
            r = sd_bus_message_read_basic(message, 'b', &held);
            if (r < 0) return fail(r);
            return Variant(held != 0);
        }
        case 'n': return read_fixed<int16_t>(message, type);
        case 'q': return read_fixed<uint16_t>(message, type);
        case 'i': return read_fixed<int32_t>(message, type);
        case 'u': return read_fixed<uint32_t>(message, type);
        case 'x': return read_fixed<int64_t>(message, type);
        case 't': return read_fixed<uint64_t>(message, type);
        case 'd': return read_fixed<double>(message, type);
        case 's':
        case 'o':
        case 'g': {
            const char* text = nullptr;
            r = sd_bus_message_read_basic(message, type, &text);
            if (r < 0) return fail(r);
            if (type == 'o') return Variant(ObjectPath{text});
            if (type == 'g') return Variant(Signature{text});
            return Variant(std::string(text));
        }
        case 'h': {
            int fd = -1;
            r = sd_bus_message_read_basic(message, 'h', &fd);
            if (r < 0) return fail(r);
            // The message owns its descriptors; the value gets a copy of its own.
            auto copy = UnixFd::duplicate(fd);
            if (!copy) return fail(-copy.error().code());
            return Variant(std::move(copy).value());
        }
        case 'a':
        case 'r':
        case 'e':
        case 'v': return read_container(message, type, contents, budget);
        default: return fail(-EBADMSG);
    }
}

std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

int append_body(sd_bus_message* message, const Body& body) {
    for (const Variant& argument : body) {
        const int r = append_value(message, argument);
        if (r < 0) return r;
    }
    return 0;
}

Result<Message, Error> decode(sd_bus_message* message, Received received) {
    Message out;
    out.sender = text_or_empty(sd_bus_message_get_sender(message));
    out.destination = text_or_empty(sd_bus_message_get_destination(message));
    out.path = text_or_empty(sd_bus_message_get_path(message));
    out.interface = text_or_empty(sd_bus_message_get_interface(message));
    out.member = text_or_empty(sd_bus_message_get_member(message));
    int r = sd_bus_message_rewind(message, 1);
    if (r < 0) return fail(Error::from_errno(-r));
    Budget budget;
    auto body = read_items(message, budget);
    if (!body && !budget.beyond.empty()) {
        // A call's sender hears its arguments were refused; our caller hears its answer was.
        if (received == Received::reply)
            return fail(Error{error_name::limits_exceeded, "the reply was refused: " + budget.beyond});
        return fail(Error::invalid_args("refused: " + budget.beyond));
    }
    if (!body) return fail(Error::from_errno(-body.error()));
    out.body = std::move(body).value();
    return out;
}

Error error_of(sd_bus_message* message) {
    const sd_bus_error* error = sd_bus_message_get_error(message);
    if (error == nullptr || error->name == nullptr) return Error::failed("");
    return {error->name, text_or_empty(error->message)};
}

Error build_error(const std::string& what, int code) {
    return Error::invalid_args(what + " cannot be built: " + SysError(code).text());
}

}  // namespace velmora::dbus::detail
