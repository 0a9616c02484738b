"""The D-Bus side of the benchmark: owns org.quarnbench.echo with an
Echo(int32, string) method that returns its arguments, and N further names
org.quarnbench.echo.n0 ... for the listing cases. Prints "ready" once all
names are owned.

    echo_service.py BUS_ADDRESS N
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib


class Echo(dbus.service.Object):
    @dbus.service.method("org.quarnbench.Echo", in_signature="is", out_signature="is")
    def Echo(self, number, text):
        return number, text


def main():
    address, count = sys.argv[1], int(sys.argv[2])
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    names = [dbus.service.BusName("org.quarnbench.echo", bus)]
    Echo(bus, "/org/quarnbench/echo")
    for i in range(count):
        bus.request_name("org.quarnbench.echo.n%d" % i)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del names


if __name__ == "__main__":
    main()
