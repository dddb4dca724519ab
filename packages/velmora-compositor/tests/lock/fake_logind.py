#!/usr/bin/python3
# logind as the desk lock sees it, on the bus of DBUS_SYSTEM_BUS_ADDRESS. It prints what it is
# asked and what happens to the inhibitors it hands out, one line each, and takes commands on
# standard input: "sleep", "wake", "lock", "session-less" (GetSessionByPID fails from then on).
import os
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"
SESSION = "org.freedesktop.login1.Session"
SESSION_PATH = "/org/freedesktop/login1/session/_31"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Session(dbus.service.Object):
    @dbus.service.signal(SESSION, signature="")
    def Lock(self):
        pass


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")
        self.inhibitors = 0
        self.has_session = True

    @dbus.service.method(MANAGER, in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        if not self.has_session:
            raise dbus.exceptions.DBusException("PID %d does not belong to any known session" % pid,
                                                name="org.freedesktop.login1.NoSessionForPID")
        return dbus.ObjectPath(SESSION_PATH)

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        self.inhibitors += 1
        number = self.inhibitors
        say("inhibit %d %s|%s|%s|%s" % (number, what, who, why, mode))
        read_end, write_end = os.pipe()

        def released(fd, condition):
            say("released %d %d" % (number, time.monotonic_ns()))
            os.close(fd)
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, released)
        handed = dbus.types.UnixFd(write_end)
        os.close(write_end)
        return handed

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    manager = Manager(bus)
    session = Session(bus, SESSION_PATH)
    name = dbus.service.BusName("org.freedesktop.login1", bus)

    def command(fd, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        word = line.strip()
        if word == "sleep":
            say("sleeping %d" % time.monotonic_ns())
            manager.PrepareForSleep(True)
        elif word == "wake":
            manager.PrepareForSleep(False)
        elif word == "lock":
            session.Lock()
        elif word == "session-less":
            manager.has_session = False
        say("done " + word)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
    say("ready")
    loop.run()
    del name


main()
