#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# A screen reader's session with a running window, through AT-SPI.
#   screen_reader_session.py PID FOLDER SUB...
# Waits until the application of process PID is on the accessibility bus with
# its window open on FOLDER, and listens to every event it sends: on each it
# reads the object the event is about, as a reader does, even when that object
# has gone since. It walks the whole tree, then works the window with the keys
# (xdotool): opens each SUB (sub-folders of FOLDER, in the folder list's
# order) and comes back, draws, opens the About window and closes it as a
# window manager does, and picks the first drive, the last and the first. It
# waits for each step's result, with a deadline, and walks the tree after it.
# Prints the tree read at the start, one object a line: the depth, the role
# and the name, tab-separated. Without xdotool it only reads the start-up.
# Exits 77 without pyatspi, and 1 when a step does not come about in time.
import ctypes
import ctypes.util
import shutil
import subprocess
import sys
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError:
    sys.exit(77)
# Without xdotool only the start-up is read, listening.
KEYS = shutil.which("xdotool") is not None

DEADLINE = 30  # seconds for each step
context = GLib.MainContext.default()


class Late(Exception):
    pass


def pump():
    while context.pending():
        context.iteration(False)


def wait_for(condition, what):
    deadline = time.monotonic() + DEADLINE
    while True:
        pump()
        try:
            found = condition()
        except GLib.Error:
            found = None  # asked about an object while it changed: ask again
        if found:
            return found
        if time.monotonic() > deadline:
            raise Late(what)
        time.sleep(0.02)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid and app.childCount > 0:
            return app
    return None


def read(obj):
    """What a reader asks of an object it hears of."""
    try:
        obj.name
        obj.description
        obj.getRoleName()
        obj.getState()
        obj.getIndexInParent()
        count = obj.childCount
        if count > 0:
            obj.getChildAtIndex(0)
            obj.getChildAtIndex(count - 1)
    except GLib.Error:
        pass  # gone or changed: the window is still not to complain


def on_event(event):
    read(event.source)
    if isinstance(event.any_data, type(event.source)):
        read(event.any_data)


def walk(obj, depth, out):
    out.append("%d\t%s\t%s" % (depth, obj.getRoleName(), obj.name))
    obj.getIndexInParent()
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)
    return out


def find(obj, role, name=None):
    if obj.getRoleName() == role and (name is None or obj.name == name):
        return obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        found = find(child, role, name) if child is not None else None
        if found is not None:
            return found
    return None


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=True)


def x_window(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                           capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


def close(window):
    """Asks a window to close, as a window manager does for its close box."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise Late("the X display to close the About window")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def session(pid, folder, subs):
    app = wait_for(lambda: application(pid), "the application on the accessibility bus")
    pyatspi.Registry.registerEventListener(on_event, "object:", "focus:", "window:")
    folder_list = wait_for(lambda: find(app, "tree", "Folder " + folder), "the folder list")
    drives = wait_for(lambda: find(app, "combo box"), "the drive list")
    status = wait_for(lambda: find(app, "status bar"), "the status line")
    wait_for(lambda: status.name == "Possible valid ship found!", "the start-up verdict")
    tree = walk(app, 0, [])
    if not KEYS:
        print("no xdotool: the window read at start-up only", file=sys.stderr)
        pump()
        return tree

    def focused(obj):
        return obj.getState().contains(pyatspi.STATE_FOCUSED)

    def opens(name):
        wait_for(lambda: folder_list.name == "Folder " + name, "the folder " + name)
        walk(app, 0, [])

    # The drive list has the keyboard focus once the window is active.
    window = wait_for(lambda: x_window("Tovi's Tessarine"), "the window on the X server")
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
    wait_for(lambda: focused(drives), "the keyboard focus in the drive list")
    key("Tab")
    wait_for(lambda: focused(folder_list), "the keyboard focus in the folder list")
    for i, sub in enumerate(subs):
        key(*(["Down"] * (i + 1)), "space")
        opens(folder + "/" + sub)
        key("Up", "space")
        opens(folder)

    key("Return")  # the default button, Draw
    wait_for(lambda: status.name == "Draw Success!", "the Draw")
    walk(app, 0, [])

    key("alt+a")
    about = wait_for(lambda: x_window("About Tessarine"), "the About window")
    wait_for(lambda: find(app, "dialog", "About Tessarine"), "the About window's tree")
    walk(app, 0, [])
    close(about)
    wait_for(lambda: find(app, "dialog", "About Tessarine") is None, "the About window closed")
    wait_for(lambda: focused(folder_list), "the keyboard focus back in the folder list")

    key("shift+Tab")
    wait_for(lambda: focused(drives), "the keyboard focus in the drive list")
    # The drives offered, as roots: the list inside the drive list names them.
    offered = drives.getChildAtIndex(0)
    roots = [offered.getChildAtIndex(i).name.split(" [")[0] for i in range(offered.childCount)]
    if drives.name.split(" [")[0] != roots[0]:
        key("Home")
        opens(roots[0])
    if len(roots) > 1:
        key("End")
        opens(roots[-1])
        key("Home")
        opens(roots[0])

    # Every event sent before the last answer has come in by now.
    pump()
    return tree


try:
    lines = session(int(sys.argv[1]), sys.argv[2], sys.argv[3:])
except Late as late:
    print("not in time: %s" % late, file=sys.stderr)
    sys.exit(1)
print("\n".join(lines))
