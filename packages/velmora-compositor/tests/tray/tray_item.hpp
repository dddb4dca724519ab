#pragma once
// A tray item for the tests, run with /usr/bin/python3 ITEM THEME_FOLDER [BUS_NAME].

namespace velmora::compositor::testing {

// A status-notifier item of python3-dbus: it registers by object path (or, given a bus name,
// by that name), writes each click it gets, and its test interface changes a property and
// signals, or makes it stop answering reads.
constexpr const char* item_script = R"(
import sys, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
theme_path, name = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else '')
IFACE = 'org.kde.StatusNotifierItem'
class Item(dbus.service.Object):
    def __init__(self, path):
        super().__init__(bus, path)
        self.props = {'Id': 'test-item', 'Title': 'Test', 'Status': 'Active', 'IconName': 'dot',
                      'IconThemePath': theme_path, 'Menu': dbus.ObjectPath('/Menu'), 'ItemIsMenu': False}
        self.hang = False
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}', async_callbacks=('ok', 'err'))
    def GetAll(self, interface, ok, err):
        if not self.hang:
            ok(self.props)
    @dbus.service.method(IFACE, in_signature='ii')
    def Activate(self, x, y): print('Activate', x, y, flush=True)
    @dbus.service.method(IFACE, in_signature='ii')
    def SecondaryActivate(self, x, y): print('SecondaryActivate', x, y, flush=True)
    @dbus.service.method(IFACE, in_signature='ii')
    def ContextMenu(self, x, y): print('ContextMenu', x, y, flush=True)
    @dbus.service.signal(IFACE, signature='s')
    def NewStatus(self, status): pass
    @dbus.service.method('org.velmora.TestItem', in_signature='ssb')
    def Set(self, key, value, hang):
        self.props[key] = value
        self.hang = hang
        self.NewStatus(value)
if name:
    bus.request_name(name)
    Item('/StatusNotifierItem')
    service = name
else:
    Item('/org/velmora/item')
    service = '/org/velmora/item'
watcher = bus.get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
watcher.RegisterStatusNotifierItem(service, dbus_interface='org.kde.StatusNotifierWatcher')
print('registered', bus.get_unique_name(), flush=True)
GLib.MainLoop().run()
)";

}  // namespace velmora::compositor::testing
