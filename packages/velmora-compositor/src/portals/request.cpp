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

dbus::Interface request_interface(std::function<void()> closed) {
    dbus::Interface interface{request_interface_name, {}, {}, {}, introspection};
    interface.methods.push_back({"Close", {}, {}, [closed = std::move(closed)](dbus::Invocation invocation) {
                                     closed();
                                     invocation.reply({});
                                 }});
    return interface;
}

dbus::Interface request_interface(std::shared_ptr<Queue> queue, std::uint32_t id) {
    return request_interface([queue = std::move(queue), id] { queue->withdraw(id); });
}

}  // namespace velmora::compositor::portals
