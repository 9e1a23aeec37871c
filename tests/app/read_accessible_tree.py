#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# A screen reader's view of a running application, through AT-SPI: waits until
# the application whose process id is given is on the accessibility bus with a
# window, then prints every object of it, one line each: the depth, the role
# and the name, tab-separated. Exits 77 without pyatspi.
import sys
import time

try:
    import pyatspi
except ImportError:
    sys.exit(77)


def application(pid, deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid and app.childCount > 0:
                return app
        time.sleep(0.1)
    return None


def walk(obj, depth, out):
    out.append("%d\t%s\t%s" % (depth, obj.getRoleName(), obj.name))
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


app = application(int(sys.argv[1]), time.monotonic() + 60)
if app is None:
    print("no application of process %s on the accessibility bus" % sys.argv[1], file=sys.stderr)
    sys.exit(1)
lines = []
walk(app, 0, lines)
print("\n".join(lines))
