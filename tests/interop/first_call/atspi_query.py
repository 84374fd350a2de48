#!/usr/bin/python3
# Reads the accessible tree of a running application over AT-SPI, as a screen
# reader would, for a test that then acts with real input (xdotool).
#
#   atspi_query.py APP find NAME [ROLE]   first showing node of that name (and
#                                         role): "x y width height" on screen
#   atspi_query.py APP text NAME [ROLE]   the text of each showing node of that
#                                         name (a label's, a field's contents),
#                                         one a line
#   atspi_query.py APP states NAME        its states ("checked", "focused", ...),
#                                         one a line
#   atspi_query.py APP value NAME ROLE    the current value of the first showing
#                                         node of that name and role (a slider's)
#   atspi_query.py APP names ROLE         every showing node's name of that role,
#                                         one a line
#   atspi_query.py APP dump               the showing tree, indented
#   atspi_query.py APP focused            the nodes in the focused state, one a
#                                         line: "ROLE<TAB>NAME" (a list keeps the
#                                         state on its row after losing focus)
#   atspi_query.py APP boxes              every showing node: "ROLE<TAB>NAME<TAB>
#                                         x y width height<TAB>PATH", PATH the
#                                         child indexes from the application
#
# Exit 0 with the answer; 1 when the application or node is not (yet) there;
# 2 for bad arguments. Every call reads the tree afresh.
#
#   atspi_query.py --serve                one process for many queries: each
#                                         line on standard input is one, its
#                                         arguments (APP COMMAND ...) as a JSON
#                                         list; each answer is the lines the
#                                         query prints, each after a "|", then
#                                         "=STATUS" with its exit status. It
#                                         ends at the end of its input.
import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Application", "App", "tests"))
import atspi_serve  # noqa: E402


# Set by --serve, where one process answers many queries: what the AT-SPI
# library keeps of a node from an earlier query is dropped before this one
# first reads it, so that each query reads the tree afresh.
serving = False


def child_at(node, i):
    child = node.getChildAtIndex(i)
    if serving and child is not None:
        child.clear_cache()
    return child


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    if serving:
        desktop.clear_cache()
    for i in range(desktop.childCount):
        a = child_at(desktop, i)
        if a is not None and a.name == name:
            return a
    return None


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node, depth=0):
    # Depth first, skipping what is not on screen (hidden pages keep their
    # widgets in the tree).
    yield depth, node
    for i in range(node.childCount):
        child = child_at(node, i)
        if child is not None and showing(child):
            yield from walk(child, depth + 1)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return node.name


def main(argv):
    if len(argv) < 3:
        return 2
    app = application(argv[1])
    if app is None:
        return 1
    command = argv[2]
    if command == "dump":
        for depth, n in walk(app):
            try:
                e = n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                where = "%d,%d %dx%d" % (e.x, e.y, e.width, e.height)
            except NotImplementedError:
                where = ""
            print("  " * depth + "%s %r %s" % (n.getRoleName(), n.name, where))
        return 0
    if command == "focused":
        for _, n in walk(app):
            if n.getState().contains(pyatspi.STATE_FOCUSED):
                print("%s\t%s" % (n.getRoleName(), n.name))
        return 0
    if command == "boxes":
        def boxes(node, path):
            try:
                e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                print("%s\t%s\t%d %d %d %d\t%s" % (node.getRoleName(), node.name, e.x, e.y, e.width,
                                                       e.height, ".".join(map(str, path))))
            except NotImplementedError:
                pass
            for i in range(node.childCount):
                child = child_at(node, i)
                if child is not None and showing(child):
                    boxes(child, path + [i])
        boxes(app, [])
        return 0
    if command == "names" and len(argv) == 4:
        for _, n in walk(app):
            if n.getRoleName() == argv[3]:
                print(n.name)
        return 0
    if command == "value" and len(argv) == 5:
        for _, n in walk(app):
            if n.name == argv[3] and n.getRoleName() == argv[4]:
                print("%g" % n.queryValue().currentValue)
                return 0
        return 1
    if command == "states" and len(argv) == 4:
        for _, n in walk(app):
            if n.name == argv[3]:
                for state in n.getState().getStates():
                    print(pyatspi.stateToString(state))
                return 0
        return 1
    if command in ("find", "text") and len(argv) in (4, 5):
        found = False
        for _, n in walk(app):
            if n.name != argv[3] or (len(argv) == 5 and n.getRoleName() != argv[4]):
                continue
            if command == "text":
                print(text_of(n))
                found = True
                continue
            e = n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if e.width <= 0 or e.height <= 0:
                continue
            print("%d %d %d %d" % (e.x, e.y, e.width, e.height))
            return 0
        return 0 if found else 1
    return 2


def serve():
    global serving
    serving = True
    return atspi_serve.serve(main, lambda args: True)


if __name__ == "__main__":
    sys.exit(serve() if sys.argv[1:] == ["--serve"] else main(sys.argv))
