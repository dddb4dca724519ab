// The Request object at a dialog's handle.
#include "velmora/compositor/portals/request.hpp"

#include <utility>

#include "velmora/compositor/portals/queue.hpp"

namespace velmora::compositor::portals {

namespace {
constexpr const char* introspection =
    " <interface name=\"org.freedesktop.impl.portal.Request\">\n"
    "  <!--\n"
    "   The application gave up on the dialog. The shell stops showing it, and\n"
    "   the call that opened it ends with response `2`.\n"
    "  -->\n"
    "  <method name=\"Close\"/>\n"
    " </interface>\n";
}  // namespace

dbus::Interface request_interface(std::function<void()> closed, std::string owner) {
    dbus::Interface interface{request_interface_name, {}, {}, {}, introspection};
    interface.methods.push_back(
        {"Close", {}, {}, [closed = std::move(closed), owner = std::move(owner)](dbus::Invocation invocation) {
             // Two callers may name the same handle: only the one that opened the request ends it
             // (a request the desktop opened itself names no caller).
             if (!owner.empty() && invocation.message().sender != owner)
                 return invocation.reply_error(
                     dbus::Error::access_denied("only the application that opened this request may close it"));
             closed();
             invocation.reply({});
         }});
    return interface;
}

dbus::Interface request_interface(std::shared_ptr<Queue> queue, std::uint32_t id, std::string owner) {
    return request_interface([queue = std::move(queue), id] { queue->withdraw(id); }, std::move(owner));
}

}  // namespace velmora::compositor::portals
