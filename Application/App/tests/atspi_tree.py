#!/usr/bin/python3
# Prints the accessible tree of a running program over AT-SPI, one node a
# line: depth, role, name, screen extents (x y width height) and states, tab
# separated. Usage: atspi_tree.py APPLICATION-NAME. Exits 2 when the program
# is not on the accessibility bus (yet).
#
# atspi_tree.py --serve: one process for many trees. Each line on standard
# input is a query, its arguments (APPLICATION-NAME) as a JSON list; each
# answer is the lines a lone run prints, each after a "|", then "=STATUS"
# with its exit status. It ends at the end of its input.
import sys

import pyatspi

import atspi_serve  # noqa: E402 (beside this script)

# Set by --serve, where one process answers many queries: what the AT-SPI
# library keeps of a node from an earlier query is dropped before this one
# first reads it, so that each query reads the tree afresh.
serving = False


def child_at(node, i):
    child = node.getChildAtIndex(i)
    if serving and child is not None:
        child.clear_cache()
    return child


def find(name):
    desktop = pyatspi.Registry.getDesktop(0)
    if serving:
        desktop.clear_cache()
    for i in range(desktop.childCount):
        app = child_at(desktop, i)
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
            child = child_at(node, i)
            if child is not None:
                walk(child, depth + 1, out)
    except Exception:  # a node that went away while it was read
        return


def main(argv):
    app = find(argv[1])
    if app is None:
        return 2
    lines = []
    walk(app, 0, lines)
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


def serve():
    global serving
    serving = True
    return atspi_serve.serve(main, lambda args: len(args) == 1)


if __name__ == "__main__":
    sys.exit(serve() if sys.argv[1:] == ["--serve"] else main(sys.argv))
