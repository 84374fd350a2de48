# The serving loop of the AT-SPI query scripts (atspi_tree.py here,
# tests/interop/first_call/atspi_query.py): one process answers many queries.
# Each line on standard input is a query, its arguments as a JSON list; each
# answer is the lines a lone run of the script prints, each after a "|", then
# "=STATUS" with the exit status it gives (2 for arguments it does not take,
# 1 for a query that raised, as a lone run's end). It ends at the end of its
# input.
import contextlib
import io
import json
import sys
import traceback

from gi.repository import GLib


def serve(main, takes):
    """Answers queries with main(argv) until the input ends; takes(args) says
    whether a query's argument list is one main takes."""
    context = GLib.MainContext.default()
    while True:
        line = sys.stdin.buffer.readline()
        if not line:
            return 0
        while context.pending():  # what the bus sent meanwhile
            context.iteration(False)
        out = io.StringIO()
        try:
            args = json.loads(line)
            if not isinstance(args, list) or not all(isinstance(a, str) for a in args) or not takes(args):
                raise ValueError("not arguments of the script")
        except ValueError:
            status = 2
        else:
            try:
                with contextlib.redirect_stdout(out):
                    status = main([sys.argv[0]] + args)
            except Exception:  # a node gone while it was read: as a lone run's end
                traceback.print_exc()
                status = 1
        answer = "".join("|%s\n" % l for l in out.getvalue().split("\n")) + "=%d\n" % status
        sys.stdout.buffer.write(answer.encode("utf-8", "replace"))
        sys.stdout.buffer.flush()
