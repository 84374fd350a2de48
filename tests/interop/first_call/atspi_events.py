#!/usr/bin/python3
# Prints what a screen reader hears from a running application over AT-SPI,
# one event a line, as it comes, until killed:
#
#   ready                          the listeners are in place
#   notification<TAB>TEXT          a notification or alert that showed (its name
#                                  is what a screen reader speaks)
#   focus<TAB>ROLE<TAB>NAME        a control that took the focus
#   value<TAB>ROLE<TAB>NAME<TAB>V  a control's value changed to V (a slider's)
#
# Usage: atspi_events.py APP
import sys

import pyatspi
from gi.repository import GLib

APP = sys.argv[1]


def of_app(source):
    try:
        return source.getApplication().name == APP
    except Exception:  # a node that went away while it was read
        return False


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def on_showing(event):
    if event.detail1 != 1 or not of_app(event.source):
        return
    try:
        role = event.source.getRole()
        if role in (pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_ALERT):
            print("notification\t%s" % clean(event.source.name), flush=True)
    except Exception:
        pass


def on_focused(event):
    if event.detail1 != 1 or not of_app(event.source):
        return
    try:
        print("focus\t%s\t%s" % (event.source.getRoleName(), clean(event.source.name)), flush=True)
    except Exception:
        pass


def on_value(event):
    if not of_app(event.source):
        return
    try:
        value = event.source.queryValue().currentValue
        print("value\t%s\t%s\t%g" % (event.source.getRoleName(), clean(event.source.name), value), flush=True)
    except Exception:
        pass


def on_renamed(event):
    # Listening for renames, as a screen reader does, is what has the bridge
    # send them, and so keeps the names read afterwards current.
    pass


pyatspi.Registry.registerEventListener(on_renamed, "object:property-change:accessible-name")
pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
pyatspi.Registry.registerEventListener(on_focused, "object:state-changed:focused")
pyatspi.Registry.registerEventListener(on_value, "object:property-change:accessible-value")


def ready():
    print("ready", flush=True)
    return False


GLib.idle_add(ready)
pyatspi.Registry.start()
