#!/usr/bin/python3
# Prints the accessible tree of a running program over AT-SPI, one node a
# line: depth, role, name, screen extents (x y width height) and states, tab
# separated. Usage: atspi_tree.py APPLICATION-NAME. Exits 2 when the program
# is not on the accessibility bus (yet).
import sys

import pyatspi


def find(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def walk(node, depth, out):
    try:
        role = node.getRoleName()
        name = node.name or ""
        states = node.getState().getStates()
        if pyatspi.STATE_SHOWING not in states and depth > 1:
            return  # hidden pages and closed pop-ups: not on the screen
        try:
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            extents = "%d %d %d %d" % (box.x, box.y, box.width, box.height)
        except NotImplementedError:
            extents = "0 0 0 0"
        state_names = ",".join(pyatspi.stateToString(s) for s in states)
        out.append("\t".join([str(depth), role, name.replace("\t", " ").replace("\n", " "), extents, state_names]))
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1, out)
    except Exception:  # a node that went away while it was read
        return


app = find(sys.argv[1])
if app is None:
    sys.exit(2)
lines = []
walk(app, 0, lines)
sys.stdout.write("\n".join(lines) + "\n")
