#include "velmora/dbus/error.hpp"

#include "handles.hpp"

namespace velmora::dbus {

std::string Error::text() const {
    if (message.empty()) return name;
    return name + ": " + message;
}

Error Error::failed(std::string message) { return {error_name::failed, std::move(message)}; }

Error Error::invalid_args(std::string message) {
    return {error_name::invalid_args, std::move(message)};
}

Error Error::access_denied(std::string message) {
    return {error_name::access_denied, std::move(message)};
}

Error Error::disconnected() {
    return {error_name::disconnected, "the bus connection is closed"};
}

Error Error::from_errno(int code) {
    detail::ErrorBuffer buffer;
    sd_bus_error_set_errno(buffer.get(), code);
    const sd_bus_error* error = buffer.get();
    return {error->name ? error->name : error_name::failed, error->message ? error->message : ""};
}

bool is_valid_interface_name(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    int elements = 0;
    bool element_start = true;
    for (const char c : name) {
        if (c == '.') {
            if (element_start) return false;
            element_start = true;
            continue;
        }
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && !element_start)) return false;
        if (element_start) ++elements;
        element_start = false;
    }
    return !element_start && elements >= 2;
}

bool is_valid_bus_name(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    const bool unique = name.front() == ':';
    int elements = 0;
    bool element_start = true;
    for (std::size_t k = unique ? 1 : 0; k < name.size(); ++k) {
        const char c = name[k];
        if (c == '.') {
            if (element_start) return false;
            element_start = true;
            continue;
        }
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && (unique || !element_start))) return false;
        if (element_start) ++elements;
        element_start = false;
    }
    return !element_start && elements >= 2;
}

bool is_valid_member_name(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    if (name.front() >= '0' && name.front() <= '9') return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace velmora::dbus
