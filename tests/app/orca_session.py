#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The window worked by keys under a real screen reader, checked by what the
# reader says:
#   orca_session.py WM PROGRAM SAMPLE_SHIP
# runs Debian's Orca on a desktop of its own (a virtual X server, the window
# manager WM, a private session bus and accessibility bus, private XDG
# folders), with its speech going through speech-dispatcher to a module that
# writes each string it is given to a log instead of a sound card. PROGRAM (the
# window, its icon file beside it) runs from a folder of its own that holds a
# frame set written by SAMPLE_SHIP. Each step presses keys, then waits for
# what Orca says, with a generous bound; at the end each step's speech is
# checked: every verdict once, the folder list read by its highlighted row as
# the focus comes to it (on Tab, and back after each dialog), no control
# spoken that the keys never reached, nothing on the window's stderr. Prints
# Orca's version and what it said at each step.
# Exits 77 (skipped) with its reason where Orca or its desktop cannot start,
# and 1 then instead when TESSARINE_REQUIRE_ORCA=1 (CI, where a skip fails).
# TESSARINE_ORCA_DEBUG=FILE has Orca write its debug log to FILE.
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BOUND = 90  # seconds for anything awaited: Orca can be slow on a busy machine
REQUIRED = os.environ.get("TESSARINE_REQUIRE_ORCA") == "1"
MODULE = "/usr/lib/speech-dispatcher-modules/sd_generic"

NO_INPUT = "No valid input specified."
POSSIBLE = "Possible valid ship found!"
DRAWN = "Draw Success!"
ABORTED = "File Save aborted."
VERDICTS = [NO_INPUT, POSSIBLE, DRAWN, ABORTED]


class Failed(Exception):
    pass


def skip(reason):
    if REQUIRED:
        print("Orca is required here (TESSARINE_REQUIRE_ORCA=1) but: %s" % reason)
        sys.exit(1)
    print("skipped: %s" % reason)
    sys.exit(77)


def wait_until(condition, what, alive=None):
    deadline = time.monotonic() + BOUND
    while True:
        found = condition()
        if found:
            return found
        if alive is not None:
            alive()
        if time.monotonic() > deadline:
            raise Failed("not in %d s: %s" % (BOUND, what))
        time.sleep(0.05)


class Desktop:
    """Private folders, an X server, a window manager, the buses, speech and Orca."""

    def __init__(self, wm, work):
        self.work = work
        self.processes = []
        self.log = os.path.join(work, "spoken.log")
        self.env = self.private_environment()

    def private_environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "XDG_", "QT_", "SPEECHD_", "LC_", "DISPLAY",
                                    "WAYLAND_", "AT_SPI_"))}
        home = os.path.join(self.work, "home")
        for sub in ("config", "data", "cache", "state", "runtime"):
            os.makedirs(os.path.join(home, sub), mode=0o700)
        env.update(HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_STATE_HOME=os.path.join(home, "state"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                   # Orca's and GTK's settings stay in memory, not in a dconf file.
                   GSETTINGS_BACKEND="memory",
                   NO_AT_BRIDGE="0")
        env.pop("LANG", None)
        env.pop("LANGUAGE", None)
        return env

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def x_server(self):
        read, write = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                    "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            display = pipe.readline().strip()
        if not display:
            skip("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display

    def buses(self):
        # A session bus of our own; the accessibility bus starts when asked for.
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            skip("no session bus (dbus-daemon)")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        if subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                           "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=self.env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            skip("the accessibility bus does not start (at-spi2-core)")

    def speech(self):
        conf = os.path.join(self.work, "speechd")
        os.makedirs(os.path.join(conf, "modules"))
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write('LogDir "%s"\n' % conf)
            f.write('AddModule "log" "sd_generic" "log.conf"\n')
            f.write('DefaultModule log\n')
            # No sound card is needed: libao falls back to its null device.
            f.write('AudioOutputMethod "libao"\n')
        # The module runs its command once for each piece of text; $DATA is
        # the text, quoted for the shell by the module. No sound is made.
        with open(os.path.join(conf, "modules", "log.conf"), "w") as f:
            f.write('GenericExecuteSynth "printf \'%%s\\\\n\' \'$DATA\' >> %s"\n' % self.log)
            f.write('GenericMaxChunkLength 100000\n')
            f.write('AddVoice "en" "MALE1" "log"\n')
        open(self.log, "w").close()
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "speechd.sock")
        server = self.start(["speech-dispatcher", "--run-single", "--timeout", "0",
                             "--config-dir", conf, "--communication-method", "unix_socket",
                             "--socket-path", socket],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def running():
            if server.poll() is not None:
                with open(os.path.join(conf, "speech-dispatcher.log"), errors="replace") as f:
                    skip("speech-dispatcher ended at its start (%d): %s" %
                         (server.returncode, f.read()[-2000:]))

        try:
            wait_until(lambda: os.path.exists(socket), "speech-dispatcher's socket", running)
        except Failed as late:
            skip(str(late))
        self.env["SPEECHD_ADDRESS"] = "unix_socket:" + socket

    def orca(self):
        prefs = os.path.join(self.work, "orca")
        os.makedirs(prefs)
        # Orca's defaults, but no echo of the keys pressed: Orca hears of a
        # key when it gets to it, and the echo then cuts off what it was saying
        # (a message box shown by that key, say) before the speech module gets it.
        with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
            json.dump({"general": {"enableKeyEcho": False},
                       "profiles": {"default": {"profile": ["Default", "default"],
                                                "enableKeyEcho": False}},
                       "pronunciations": {}, "keybindings": {}}, f)
        self.orca_out = open(os.path.join(self.work, "orca.out"), "w+")
        argv = ["orca", "--user-prefs", prefs]
        # Orca's own log of every event it got and what it made of it.
        if os.environ.get("TESSARINE_ORCA_DEBUG"):
            argv.append("--debug-file=" + os.environ["TESSARINE_ORCA_DEBUG"])
        reader = self.start(argv, stdout=self.orca_out, stderr=subprocess.STDOUT)

        def running():
            if reader.poll() is not None:
                self.orca_out.seek(0)
                skip("Orca ended at its start (%d): %s" % (reader.returncode,
                                                           self.orca_out.read()[-2000:]))

        try:
            wait_until(lambda: "Screen reader on." in self.said(), "Orca's first words",
                       running)
        except Failed as late:
            skip(str(late))
        self.reader = reader

    def window_manager(self, wm):
        if not shutil.which(wm):
            skip("no %s" % wm)
        self.start([wm], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def said(self):
        """All that Orca has said, as one text. The module gets some strings
        in pieces, each starting with the space before it; joined, they read
        as said."""
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return "".join(line.rstrip("\n") for line in f)


# As a user's keyboard sends them: each key held down for some 80 ms, as a
# typist's is, not the 6 ms of xdotool's own; the window acts on some keys as
# they are released.
KEY_DELAY_MS = "160"  # xdotool holds each key for half of it


def key(desktop, *keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", KEY_DELAY_MS] + list(keys),
                   env=desktop.env, check=True)


def type_text(desktop, text):
    subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "100", text],
                   env=desktop.env, check=True)


def x_window(desktop, name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                           env=desktop.env, capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def active_window(desktop):
    return subprocess.run(["xdotool", "getactivewindow"], env=desktop.env, capture_output=True,
                          text=True).stdout.strip()


def centre(desktop, window):
    shown = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=desktop.env,
                           capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in shown.split())
    return (int(values["X"]) + int(values["WIDTH"]) // 2,
            int(values["Y"]) + int(values["HEIGHT"]) // 2)


class Session:
    def __init__(self, desktop, window, program):
        self.desktop = desktop
        self.window = window
        self.program = program
        self.steps = []  # (name, start offset in what was said)

    def alive(self):
        if self.window.poll() is not None:
            raise Failed("the window ended (%d)" % self.window.returncode)
        if self.desktop.reader.poll() is not None:
            raise Failed("Orca ended (%d)" % self.desktop.reader.returncode)

    def step(self, name, *keys):
        self.steps.append((name, len(self.desktop.said())))
        if keys:
            key(self.desktop, *keys)

    def hears(self, phrase, then=None):
        """Waits until Orca says phrase in the step under way, and then, when
        given, the phrase then after it."""
        start = self.steps[-1][1]

        def said():
            now = self.desktop.said()[start:]
            at = now.find(phrase)
            return at >= 0 and (then is None or then in now[at + len(phrase):])

        wait_until(said, "Orca to say %r%s in the step %r" %
                   (phrase, "" if then is None else " and then %r" % then, self.steps[-1][0]),
                   self.alive)

    def segments(self):
        said = self.desktop.said()
        bounds = [start for _, start in self.steps] + [len(said)]
        return [(name, said[bounds[i]:bounds[i + 1]]) for i, (name, _) in enumerate(self.steps)]


def run(session, program):
    folder = program
    s = session
    s.step("start")
    s.hears("Tovi's Tessarine")
    s.hears(POSSIBLE)
    # The keys go to the window that has the X input focus; not every window
    # manager gives it to a new window at once.
    window = wait_until(lambda: x_window(s.desktop, "Tovi's Tessarine"), "the window on the X server",
                        s.alive)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=s.desktop.env, check=True)
    # The focus comes to the folder list on its highlighted row, the open folder.
    s.step("Tab into the folder list", "Tab")
    s.hears("program expanded")
    s.step("open the sub-folder empty", "Down", "Down", "space")
    s.hears(NO_INPUT)
    s.step("open the frame folder again", "Up", "space")
    s.hears(POSSIBLE)
    s.step("Draw", "Return")
    s.hears(DRAWN)
    s.step("Save: the Flat-File dialog", "alt+s")
    s.hears("File name")
    type_text(s.desktop, "out/flat.bmp")
    # Orca 48 now and then reads the dialog by the title it had before.
    s.step("Save: the Tilt-File dialog", "Return")
    # The name proposed is read as selected once the dialog's focus is read:
    # a user who hears it out has heard the dialog.
    s.hears("File name", "selected")
    # The dialog shows the folder of the Flat-File now, with its name proposed.
    key(s.desktop, "ctrl+a")
    type_text(s.desktop, "tilt.bmp")
    s.step("Save: both written", "Return")
    s.hears(POSSIBLE)
    for sheet in ("flat.bmp", "tilt.bmp"):
        if not os.path.isfile(os.path.join(folder, "out", sheet)):
            raise Failed("no %s saved" % sheet)
    s.step("Draw again", "Return")
    s.hears(DRAWN)
    s.step("Save cancelled: the Flat-File dialog", "alt+s")
    s.hears("File name", "selected")
    s.step("Save cancelled: Escape", "Escape")
    s.hears("Files not Saved.")
    s.step("Save cancelled: the message box closed", "Return")
    s.hears(ABORTED)
    s.step("open the sub-folder broken", "Down", "space")
    s.hears(POSSIBLE)
    s.step("Draw that fails", "Return")
    s.hears("Draw failure, action aborted!")
    s.step("Draw failed: the message box closed", "Return")
    s.hears(NO_INPUT)
    s.step("About", "alt+a")
    s.hears("About Tessarine")
    about = wait_until(lambda: x_window(s.desktop, "About Tessarine"), "the About window", s.alive)
    main = x_window(s.desktop, "Tovi's Tessarine")
    (ax, ay), (mx, my) = centre(s.desktop, about), centre(s.desktop, main)
    # Centred on the main window, give or take the window manager's frames.
    if abs(ax - mx) > 30 or abs(ay - my) > 30:
        raise Failed("the About window's centre is at %d,%d, the main window's at %d,%d" %
                     (ax, ay, mx, my))
    # Closed as by its close box: both window managers close a window on Alt+F4.
    s.step("About closed", "alt+F4")
    wait_until(lambda: x_window(s.desktop, "About Tessarine") is None, "the About window closed",
               s.alive)
    # The keys reach the main window once it has the input focus again.
    wait_until(lambda: active_window(s.desktop) == main, "the main window active again", s.alive)
    # The last step's speech ends with what the keys here make Orca say.
    s.step("the end: Shift+Tab to the drive list", "shift+Tab")
    s.hears("Drive")


# Per step: the verdict said once, and nothing else of the verdicts.
EXPECTED = {
    "start": POSSIBLE,
    "open the sub-folder empty": NO_INPUT,
    "open the frame folder again": POSSIBLE,
    "Draw": DRAWN,
    "Save: both written": POSSIBLE,
    "Draw again": DRAWN,
    "Save cancelled: the message box closed": ABORTED,
    "open the sub-folder broken": POSSIBLE,
    "Draw failed: the message box closed": NO_INPUT,
}
# Steps where the focus comes to the folder list, on Tab or as the window
# comes back after a dialog or message box: Orca reads the highlighted row
# (the open folder), as a sighted user sees it.
FOCUS_ON_ROW = {
    "Tab into the folder list": "program expanded",
    "Save: both written": "program expanded",
    "Save cancelled: the message box closed": "program expanded",
    "Draw failed: the message box closed": "broken.",
}
# Controls the keys never reach: Orca is never to speak of them.
NEVER = ["Frame files", "Last frame drawn", "About", "menu bar", "push button"]


def check(session):
    problems = []
    for name, said in session.segments():
        print("%s: %s" % (name, said))
        for verdict in VERDICTS:
            want = 1 if EXPECTED.get(name) == verdict else 0
            if said.count(verdict) != want:
                problems.append("%s: %r said %d times, not %d" %
                                (name, verdict, said.count(verdict), want))
        if name in FOCUS_ON_ROW and FOCUS_ON_ROW[name] not in said:
            problems.append("%s: the folder list's highlighted row (%r) not read" %
                            (name, FOCUS_ON_ROW[name]))
    # Across the steps, as a string can run on from one step into the next;
    # the About window's steps name it.
    heard = "".join(said for name, said in session.segments() if not name.startswith("About"))
    for control in NEVER:
        # The message boxes' OK button is the one button the keys reach.
        if control in heard.replace("OK push button", ""):
            problems.append("%r said" % control)
    return problems


def frames(sample_ship, folder):
    made = os.path.join(folder, "made")
    subprocess.run([sample_ship, made], check=True, stdout=subprocess.DEVNULL)
    for name in os.listdir(made):
        os.rename(os.path.join(made, name), os.path.join(folder, name))
    os.rmdir(made)


def orca_version():
    """Orca's version as numbers: its package's ("43.1-1"), else what --version prints."""
    said = ""
    for command in (["dpkg-query", "-W", "-f=${Version}", "orca"], ["orca", "--version"]):
        try:
            done = subprocess.run(command, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL)
        except OSError:
            continue
        said = done.stdout + done.stderr if done.returncode == 0 else ""
        if re.search(r"\d", said):
            break
    # A package version may start with an epoch ("1:48.1-1").
    found = re.search(r"\b(\d+)(?:\.(\d+))?", re.sub(r"^\d+:", "", said.strip()))
    if not found:
        return (0,)
    return tuple(int(n) for n in found.groups() if n is not None)


def main():
    if len(sys.argv) != 4:
        print("usage: orca_session.py WM PROGRAM SAMPLE_SHIP", file=sys.stderr)
        return 2
    wm, program_file, sample_ship = sys.argv[1:]
    for tool in ["Xvfb", "dbus-daemon", "dbus-send", "xdotool", "orca", "speech-dispatcher"]:
        if not shutil.which(tool):
            skip("no %s" % tool)
    if not os.path.exists(MODULE):
        skip("no speech-dispatcher generic module (%s)" % MODULE)
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        skip("no at-spi2-core")
    print("Orca %s" % ".".join(map(str, orca_version())))

    work = tempfile.mkdtemp(prefix="tessarine-orca-")
    desktop = Desktop(wm, work)
    window = None
    try:
        # The window's folder: the program and its icon file, a frame set, an
        # empty folder, a set with a frame that cannot be read, and the place
        # the sheets are saved to.
        program = os.path.join(work, "program")
        os.makedirs(os.path.join(program, "out"))
        os.makedirs(os.path.join(program, "empty"))
        shutil.copy(program_file, program)
        shutil.copy(os.path.join(os.path.dirname(program_file), "tTessarine.ico"), program)
        frames(sample_ship, program)
        frames(sample_ship, os.path.join(program, "broken"))
        with open(os.path.join(program, "broken", "ship200.bmp"), "wb") as f:
            f.write(b"BM")

        desktop.x_server()
        desktop.window_manager(wm)
        desktop.buses()
        desktop.speech()
        desktop.orca()

        errors = open(os.path.join(work, "window.err"), "w+")
        window = desktop.start([os.path.join(program, os.path.basename(program_file))],
                               cwd=program, stdout=subprocess.DEVNULL, stderr=errors)
        session = Session(desktop, window, program)
        try:
            run(session, program)
        except Failed as late:
            for name, said in session.segments():
                print("%s: %s" % (name, said))
            print(str(late))
            errors.seek(0)
            print("the window's stderr:\n" + errors.read()[-4000:])
            return 1
        finally:
            if window.poll() is None:
                window.send_signal(signal.SIGTERM)
                window.wait(30)
        problems = check(session)
        errors.seek(0)
        # The one line the window prints by design: the failed Draw's reason.
        printed = "".join(line for line in errors.readlines()
                          if not line.startswith("tessarine: Draw failed: frame 200 "))
        if printed:
            problems.append("the window printed: %s" % printed)
        for problem in problems:
            print("FAILED: " + problem)
        return 1 if problems else 0
    finally:
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
