#!/usr/bin/python3
"""A fake MPRIS player for the media-session tests, on the bus named by DBUS_SESSION_BUS_ADDRESS.

Usage: fake_mpris_player.py ART_URL LOG [can-go-previous]. Owns org.mpris.MediaPlayer2.fake,
prints "ready" once the name is held, and appends every player method it is asked for to LOG.
It refuses "previous" unless asked to allow it.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PLAYER = "org.mpris.MediaPlayer2.Player"
ART_URL, LOG = sys.argv[1], sys.argv[2]
CAN_GO_PREVIOUS = sys.argv[3:] == ["can-go-previous"]


class Player(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/mpris/MediaPlayer2")
        self.status = "Playing"

    def properties(self):
        return {
            "PlaybackStatus": dbus.String(self.status),
            "Position": dbus.Int64(5_000_000),
            "CanGoNext": dbus.Boolean(True),
            "CanGoPrevious": dbus.Boolean(CAN_GO_PREVIOUS),
            "CanPause": dbus.Boolean(True),
            "Metadata": dbus.Dictionary({
                "mpris:trackid": dbus.ObjectPath("/org/mpris/MediaPlayer2/track/1"),
                "mpris:length": dbus.Int64(200_000_000),
                "xesam:title": dbus.String("  Song  "),
                "xesam:artist": dbus.Array(["A", "B"], signature="s"),
                "xesam:album": dbus.String("Album"),
                "mpris:artUrl": dbus.String(ART_URL),
            }, signature="sv"),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == PLAYER else {}

    def note(self, what):
        with open(LOG, "a") as log:
            log.write(what + "\n")

    @dbus.service.method(PLAYER)
    def PlayPause(self):
        self.status = "Paused" if self.status == "Playing" else "Playing"
        self.note("PlayPause")

    @dbus.service.method(PLAYER)
    def Next(self):
        self.note("Next")

    @dbus.service.method(PLAYER)
    def Previous(self):
        self.note("Previous")


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.mpris.MediaPlayer2.fake", bus)
player = Player(bus)
print("ready", flush=True)
GLib.MainLoop().run()
