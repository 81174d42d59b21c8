#!/usr/bin/python3
"""Runs a windowed program on a real X server of its own and drives it like a user.

    gui_session.py [options] STEP... -- PROGRAM [ARGUMENT...]

A private X server (Xvfb, display picked by the server itself), a private D-Bus session and the
accessibility bus are started, with --window-manager also a window manager that frames the
program's windows as a desktop does; the program runs there with the given environment; the steps run
in order; then the program must end, and its exit code is reported. Everything has a hard time
limit: a step that does not come true in time fails the run, leaves a screenshot beside the
others and ends the program.

Steps (NAME is an accessible name, i.e. the text a user sees, with '&' mnemonics left out):
    window=TITLE        wait for a top-level window on screen whose title contains TITLE
    shot=FILE           screenshot of the whole screen (relative: under --artefacts)
    window-shot=FILE    screenshot of the program's first top-level window only
    on-screen[=TITLE]   wait until the program's first top-level window (the one whose title
                        contains TITLE, when given) lies wholly on the screen, its window
                        manager's frame included (its place and size, and those of the frame,
                        are printed)
    press=NAME          press the button, menu item or check box called NAME
    button=NAME         press the push button on screen called NAME (not a menu of that name),
                        once it can be pressed (a disabled one is waited for)
    type=NAME=TEXT      replace the text of the editable field on screen called NAME by TEXT;
                        NAME "*" is the first editable multi-line field on screen
    text=NAME=TEXT      wait until the text field on screen called NAME (editable or read-only;
                        NAME "*" as for type) holds TEXT somewhere in its text
    file=PATTERN        wait for a file whose path matches the shell pattern PATTERN ($NAME
                        and ${NAME} of the environment expanded)
    holds=PATH=TEXT     wait until a file matching the shell pattern PATH (the environment
                        expanded, as for file) holds TEXT somewhere in its bytes
    same=PATH=PATH2     wait until the file PATH (a shell pattern: a file it matches) holds
                        exactly the bytes of the file PATH2 (the environment expanded in both,
                        as for file)
    kill                end the program with SIGKILL, as a crash would, and wait for its end
                        (its exit code is then 137)
    shown=NAME          wait for anything on screen called NAME (a table cell, a label)
    hidden=NAME         wait until nothing on screen is called NAME (a dialog that closes)
    checked=NAME        wait until the button or check box on screen called NAME (a tool-bar
                        button that toggles) is pressed in
    unchecked=NAME      wait until the button or check box on screen called NAME is not
    within=NAME         wait for something called NAME that is shown wholly inside the X
                        screen (not cut off by its edges), so that a user can reach it
    menu=MENU/ITEM      open the menu MENU of the menu bar and choose ITEM
    alert=TEXT          wait for a message box whose title or text contains TEXT; its title
                        and texts are printed as "alert: TITLE | TEXT..."
    no-alert            wait until no message box is open
    close               ask the window manager's way to close the first top-level window
                        (WM_DELETE_WINDOW), as the close button of its frame does
    started=NAME=COUNT  wait until COUNT processes named NAME run in the program's session (the
                        processes it started, and theirs); they are remembered
    running=NAME        the processes remembered by started=NAME all still run
    gone=NAME           wait until no process named NAME runs in the program's session, also
                        after the program's end (a zombie counts as ended)
    sleep=SECONDS       wait (for a window to settle before a screenshot)
    rss-limit=MB        from here on the program's peak resident memory (VmHWM) must stay
                        within MB mebibytes: every later wait looks at it, and the run fails as
                        soon as it is passed (the program is then ended); the highest peak seen
                        is printed at the end
    key=COMBO           press one key through the X server, as the keyboard does: an X key name
                        with modifiers before it, e.g. ctrl+o, Return, BackSpace, x
    keys=TEXT           type TEXT key by key through the X server
    click=NAME          click the middle of what is on screen called NAME with the mouse's left
                        button through the X server (NAME "*" as for type)
    click-file=PATTERN  wait until what is on screen is called by the path of a file that
                        matches the shell pattern PATTERN (as for file), and click it as click
                        does (of several such files, the one whose path is on screen)
    focused=NAME        wait until what is on screen called NAME, or labelled NAME (NAME "*" as
                        for type), has the keyboard focus: a window manager may hold a click
                        before the program gets it while keys go straight to the program, so keys
                        meant for what a click focused wait for this
    unfocus             take the keyboard focus from every window, as going to another program
                        does
    described=NAME=TEXT wait until the control on screen called NAME, or labelled NAME, is
                        described by TEXT, as a screen reader reads it after the name (empty
                        TEXT: by nothing): a control's note of what the program is about (a board
                        whose server is not up yet) is read with the control, and goes when the
                        program is past it
    greyed=NAME         wait until what is on screen called NAME is reported unavailable (not
                        enabled), as a screen reader tells of a greyed control or tab
    named=TITLE         read the window whose title contains TITLE as a screen reader does:
                        every control shown in it (button, box, field, table, tree, list, tab,
                        progress bar, ...) must be announced with a name of its own or of a label
                        tied to it (a group's title alone, "..." or a combo box's entry is none);
                        each control is printed with what it is announced as
    tab-round=TITLE     from the control that has the keyboard focus in the window whose title
                        contains TITLE, press Tab until the focus is back there, following the
                        focus as the program announces it: each press must move it to another
                        control of that window, it must come back, and every control of the
                        window that takes the focus must be passed (of a group of radio buttons,
                        the checked one); each stop is printed
    backtab-round=TITLE the same with Shift+Tab
    write=PATH=TEXT     write TEXT and a line break to the file PATH, as another program would;
                        \n in TEXT stands for a line break
    remove=PATH         remove the file PATH, as another program would
    exit=CODE           wait for the program to end and check its exit code
    answer=TITLE=BUTTON from here on, whenever a dialog whose title contains TITLE is open (a
                        question some starts ask and others do not), press its button BUTTON;
                        each answer is printed as "answered: TITLE | BUTTON"

With --read-tree a client of its own reads the program's whole accessibility tree again and again
while the steps run, as a screen reader does; with --probe SECONDS another one times a trivial
question every SECONDS. Each prints its report line ("reader: ...") once the program has ended.

A press (press, button, menu, answer) is given a moment to be answered and is then followed by a
question the program answers in turn, so that the next step starts once the press has been taken:
a press that opens a modal box is answered only when the box closes. With --whole-presses each
press waits for its answer instead (up to the accessibility client's limits) and one not answered
in time is noted ("note: press answered late").

The last line printed is "exit code: N" (or "exit code: none" when the program had to be
killed). The script's own exit status is 0 when every step held, 1 otherwise, 2 for bad usage.
"""

import argparse
import glob
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

XVFB = "Xvfb"
WINDOW_MANAGER = "openbox"
DBUS_RUN_SESSION = "dbus-run-session"
AT_SPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
SCREEN = "1280x800"


class StepFailed(Exception):
    pass


def log(text):
    print(text, flush=True)


def same_bytes(path, other):
    """Whether both files exist and hold the same bytes."""
    try:
        with open(path, "rb") as first, open(other, "rb") as second:
            return first.read() == second.read()
    except OSError:
        return False


def file_holds(path, text):
    try:
        with open(path, "rb") as stream:
            return text.encode() in stream.read()
    except OSError:
        return False


def parse_arguments(argv):
    if "--" not in argv:
        raise SystemExit("usage: gui_session.py [options] STEP... -- PROGRAM [ARGUMENT...]")
    split = argv.index("--")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="hard limit of the whole run in seconds")
    parser.add_argument("--step-timeout", type=float, default=30.0,
                        help="limit of each waiting step in seconds")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="environment of the program (repeatable)")
    parser.add_argument("--artefacts", default=".",
                        help="directory of screenshots and the failure screenshot")
    parser.add_argument("--screen", default=SCREEN, metavar="WIDTHxHEIGHT",
                        help="size of the X screen (default %s)" % SCREEN)
    parser.add_argument("--window-manager", action="store_true",
                        help="run a window manager (%s) on the X server" % WINDOW_MANAGER)
    parser.add_argument("--read-tree", action="store_true",
                        help="while the steps run, a client of its own walks the program's whole "
                             "accessibility tree again and again, as a screen reader does "
                             "(atspi_reader.py --walk)")
    parser.add_argument("--probe", type=float, default=0.0, metavar="SECONDS",
                        help="while the steps run, a client of its own asks the program a trivial "
                             "accessibility question every SECONDS and reports its longest "
                             "answer (atspi_reader.py --probe)")
    parser.add_argument("--whole-presses", action="store_true",
                        help="each press waits for the program's answer, up to the accessibility "
                             "client's limits (2 s, 10 s in the program's first seconds), and one "
                             "not answered by then is noted as answered late; without it a press "
                             "is given a moment and then followed by a question (a press that "
                             "opens a modal box is answered only once the box is closed)")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("steps", nargs="*")
    options = parser.parse_args(argv[:split])
    options.program = argv[split + 1:]
    if not options.program:
        raise SystemExit("no program given after --")
    for entry in options.env:
        if "=" not in entry:
            raise SystemExit("--env needs NAME=VALUE: " + entry)
    return options


# --- Outer stage: the X server, then the rest inside a private D-Bus session -----------------

def start_x_server(screen):
    """Starts Xvfb on a display it chooses itself; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        [XVFB, "-displayfd", str(write_end), "-screen", "0", screen + "x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    os.set_blocking(read_end, False)
    while not number.endswith(b"\n"):
        if time.monotonic() > deadline or process.poll() is not None:
            os.close(read_end)
            stop(process)
            raise StepFailed("the X server did not start")
        try:
            chunk = os.read(read_end, 16)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        if not chunk:
            time.sleep(0.05)
            continue
        number += chunk
    os.close(read_end)
    return process, ":" + number.decode().strip()


def start_window_manager(display):
    """Starts the window manager on the display and waits until it has taken the screen (it
    names itself on the root window)."""
    env = dict(os.environ, DISPLAY=display)
    process = subprocess.Popen([WINDOW_MANAGER, "--sm-disable"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    from Xlib import X, display as xdisplay
    connection = xdisplay.Display(display)
    try:
        check = connection.intern_atom("_NET_SUPPORTING_WM_CHECK")
        root = connection.screen().root
        deadline = time.monotonic() + 20
        while root.get_full_property(check, X.AnyPropertyType) is None:
            if time.monotonic() > deadline or process.poll() is not None:
                stop(process)
                raise StepFailed("the window manager did not start")
            time.sleep(0.05)
    finally:
        connection.close()
    return process


def stop(process, grace=5.0):
    """Ends a process and its group: TERM first, KILL when it does not go."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except (ProcessLookupError, PermissionError):
        process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            process.kill()
        process.wait()


def outer(options, argv):
    os.makedirs(options.artefacts, exist_ok=True)
    started = time.monotonic()
    try:
        xserver, display = start_x_server(options.screen)
    except StepFailed as failure:
        log("failed: %s" % failure)
        log("exit code: none")
        return 1
    log("display: %s" % display)
    window_manager = None
    if options.window_manager:
        try:
            window_manager = start_window_manager(display)
        except StepFailed as failure:
            log("failed: %s" % failure)
            log("exit code: none")
            stop(xserver)
            return 1
        log("window manager: %s" % WINDOW_MANAGER)
    env = dict(os.environ)
    env["DISPLAY"] = display
    if window_manager is not None:
        # For the report of a failed step: a window manager that runs but does not serve leaves
        # new windows unmapped as surely as one that is gone.
        env["GUI_SESSION_WINDOW_MANAGER_PID"] = str(window_manager.pid)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("AT_SPI_BUS_ADDRESS", None)
    inner_command = [DBUS_RUN_SESSION, "--", sys.executable, os.path.abspath(__file__),
                     "--inner"] + argv
    session = subprocess.Popen(inner_command, env=env, start_new_session=True)
    try:
        remaining = max(1.0, options.timeout - (time.monotonic() - started))
        status = session.wait(remaining)
    except subprocess.TimeoutExpired:
        log("failed: the run took longer than %g s" % options.timeout)
        failure = screenshot(display, os.path.join(options.artefacts, "timeout.png"))
        if failure:
            log("no screenshot: %s" % failure)
        # The inner stage ends the program and reports its exit code on the way out.
        stop(session, grace=5.0)
        status = 1
    finally:
        stop(session, grace=2.0)
        stop(window_manager, grace=2.0)
        stop(xserver)
    return status


def process_state(pid):
    """A process's state letter and what it waits in, as the system shows them ("S do_poll"),
    or "gone"."""
    try:
        with open("/proc/%s/stat" % pid) as stat:
            state = stat.read().rpartition(")")[2].split()[0]
    except (OSError, IndexError):
        return "gone"
    try:
        with open("/proc/%s/wchan" % pid) as wchan:
            waits = wchan.read().strip()
    except OSError:
        waits = ""
    return ("%s %s" % (state, waits)).strip()


def screenshot(display, path, window=None):
    """Writes what the X server shows of `window` (an X window id; None: the whole screen) to
    `path` as a PNG picture; returns None once it is written, else why it could not be.

    One GetImage request of this process's own connection takes the picture: no program is
    started for it (a screenshot then has no time limit of its own to pass on a busy machine, and
    holds nobody else's requests up while it is taken)."""
    from Xlib import X, display as xdisplay, error as xerror
    try:
        connection = xdisplay.Display(display)
    except Exception as failure:
        return "no connection to the X server %s: %s" % (display, failure)
    try:
        screen = connection.screen()
        drawable = screen.root if window is None else connection.create_resource_object(
            "window", window)
        geometry = drawable.get_geometry()
        image = drawable.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xffffffff)
        formats = {f.depth: f.bits_per_pixel for f in connection.display.info.pixmap_formats}
        visual = next(v for d in screen.allowed_depths if d.depth == image.depth
                      for v in d.visuals if v.visual_id == screen.root_visual)
        layout = (image.depth, formats.get(image.depth), connection.display.info.image_byte_order,
                  visual.red_mask, visual.green_mask, visual.blue_mask)
    except (xerror.XError, StopIteration) as failure:
        return "the X server gave no picture: %s" % (failure or "no visual")
    finally:
        connection.close()
    # The server's own screens (see start_x_server) are 24-bit true colour, four bytes a pixel,
    # least significant byte first: blue, green, red, unused.
    if layout != (24, 32, X.LSBFirst, 0xff0000, 0x00ff00, 0x0000ff):
        return "a picture laid out as %s cannot be written" % (layout,)
    width, height = geometry.width, geometry.height
    pixels = image.data
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = pixels[2::4], pixels[1::4], pixels[0::4]
    stride = width * 3
    rows = b"".join(b"\0" + bytes(rgb[y * stride:(y + 1) * stride]) for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    picture = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
               + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
    try:
        with open(path, "wb") as handle:
            handle.write(picture)
    except OSError as failure:
        return "it could not be written: %s" % failure
    return None


# --- Inner stage: accessibility bus, the program, the steps ----------------------------------

class Session:
    def __init__(self, options):
        self.options = options
        # The connection that keeps the window manager fed with events, and when it last did.
        self.feed = None
        self.fed_at = 0.0
        # The box the latest alert step found, while it shows (see the key steps).
        self.awaited_alert = None
        self.behind_alert = []
        self.display = os.environ["DISPLAY"]
        self.program = None
        self.exit_code = None
        self.started = {}
        self.memory_limit = None
        self.memory_peak = None
        self.pyatspi = None
        self.glib = None
        self.answers = []
        self.readers = []

    # The program

    def start(self):
        env = dict(os.environ)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_ACCESSIBILITY"] = "1"
        env.pop("QT_QPA_PLATFORM", None)
        for entry in self.options.env:
            name, value = entry.split("=", 1)
            env[name] = value
        log("start: %s" % " ".join(self.options.program))
        self.program = subprocess.Popen(self.options.program, env=env, start_new_session=True)
        reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_reader.py")
        modes = (["--walk"] if self.options.read_tree else []) + (
            ["--probe=%g" % self.options.probe] if self.options.probe > 0 else [])
        for mode in modes:
            self.readers.append(subprocess.Popen(
                [sys.executable, reader, "--pid", str(self.program.pid), mode],
                start_new_session=True))

    def ended(self):
        if self.exit_code is None and self.program.poll() is not None:
            status = self.program.returncode
            self.exit_code = status if status >= 0 else 128 - status
        return self.exit_code is not None

    def peak_memory(self):
        """The program's peak resident memory in MiB (VmHWM), None once it has ended."""
        try:
            with open("/proc/%d/status" % self.program.pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1]) / 1024.0
        except (OSError, ValueError):
            pass
        return None

    def check_memory(self):
        if self.memory_limit is None or self.program is None or self.ended():
            return
        peak = self.peak_memory()
        if peak is None:
            return
        self.memory_peak = max(self.memory_peak or 0.0, peak)
        if peak > self.memory_limit:
            raise StepFailed("the program's peak resident memory %.0f MiB passed the limit of "
                             "%g MiB" % (peak, self.memory_limit))

    def wait_until(self, what, predicate, timeout=None):
        deadline = time.monotonic() + (timeout or self.options.step_timeout)
        while True:
            self.feed_window_manager()
            self.check_memory()
            self.pump()
            self.give_answers()
            result = predicate()
            self.check_memory()
            if result:
                return result
            if time.monotonic() > deadline:
                raise StepFailed("no %s within %g s" % (what, timeout or self.options.step_timeout))
            time.sleep(0.1)

    # Accessibility

    def connect(self):
        # The accessibility bus lives on this private session bus.
        self.launcher = subprocess.Popen([AT_SPI_BUS_LAUNCHER, "--launch-immediately"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
        import pyatspi  # only now: it connects to the buses at import
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.glib = GLib
        pyatspi.setCacheLevel(pyatspi.CACHE_PROPERTIES)
        # As a screen reader does, the focus is followed by what the program announces of it.
        self.focus = None
        pyatspi.Registry.registerEventListener(self.focus_heard, "object:state-changed:focused")

    def focus_heard(self, event):
        try:
            if event.detail1 == 1 and event.source.get_process_id() == self.program.pid:
                self.focus = event.source
        except Exception:  # the object went while it was read
            pass

    def pump(self):
        if self.glib is not None:
            context = self.glib.MainContext.default()
            while context.pending():
                context.iteration(False)

    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(index)
                if app is not None and app.get_process_id() == self.program.pid:
                    return app
            except Exception:
                continue
        return None

    def walk(self, root, limit=5000):
        """Every object under root, breadth first, at most `limit`."""
        queue = [root]
        seen = 0
        while queue and seen < limit:
            node = queue.pop(0)
            if node is None:
                continue
            seen += 1
            yield node
            try:
                count = node.childCount
            except Exception:
                continue
            for index in range(min(count, 500)):
                try:
                    queue.append(node.getChildAtIndex(index))
                except Exception:
                    continue

    def top_levels(self):
        app = self.application()
        if app is None:
            return []
        result = []
        for index in range(app.childCount):
            try:
                result.append(app.getChildAtIndex(index))
            except Exception:
                continue
        return [window for window in result if window is not None]

    def role(self, node):
        try:
            return node.getRole()
        except Exception:
            return None

    def name(self, node):
        try:
            return (node.name or "").replace("&", "")
        except Exception:
            return ""

    def texts(self, root):
        found = []
        for node in self.walk(root, 500):
            if self.role(node) in (self.pyatspi.ROLE_LABEL, self.pyatspi.ROLE_TEXT,
                                   self.pyatspi.ROLE_STATIC):
                # A text view is named for what it is ("Vornak Help") and holds what it shows.
                text = self.name(node)
                try:
                    interface = node.queryText()
                    content = interface.getText(0, interface.characterCount)
                except Exception:
                    content = ""
                found.extend(part for part in dict.fromkeys((text, content)) if part)
        return found

    def alerts(self):
        roles = (self.pyatspi.ROLE_ALERT, self.pyatspi.ROLE_DIALOG)
        return [window for window in self.top_levels() if self.role(window) in roles]

    def find_pressable(self, name, roots=None):
        p = self.pyatspi
        roles = (p.ROLE_PUSH_BUTTON, p.ROLE_MENU_ITEM, p.ROLE_CHECK_MENU_ITEM,
                 p.ROLE_RADIO_MENU_ITEM, p.ROLE_CHECK_BOX, p.ROLE_TOGGLE_BUTTON,
                 p.ROLE_RADIO_BUTTON, p.ROLE_MENU, p.ROLE_PAGE_TAB)
        # The open message box first: its buttons are the ones a user can reach.
        for root in roots if roots is not None else self.alerts() + self.top_levels():
            for node in self.walk(root):
                if self.role(node) in roles and self.name(node) == name:
                    return node
        return None

    def on_screen(self, node):
        state = node.getState()
        return state.contains(self.pyatspi.STATE_SHOWING)

    def find_focused(self, name):
        # The control the program last announced the focus on (several objects may share a
        # name: a group and the table in it), else what is on screen called NAME.
        control = self.focused_control()
        if control is not None and (
                self.takes_tab(control) if name == "*"
                else name == self.name(control) or name in self.labels_of(control)):
            return True
        node = self.find_editable("*") if name == "*" else self.find_shown(name)
        try:
            return node is not None and node.getState().contains(self.pyatspi.STATE_FOCUSED)
        except Exception:
            return False

    def find_button(self, name):
        for root in self.alerts() + self.top_levels():
            for node in self.walk(root):
                if (self.role(node) == self.pyatspi.ROLE_PUSH_BUTTON and self.name(node) == name
                        and self.on_screen(node)
                        and node.getState().contains(self.pyatspi.STATE_ENABLED)):
                    return node
        return None

    def button_checked(self, name):
        """True or False for the button or check box on screen called `name` (pressed in or
        not), None when there is none."""
        p = self.pyatspi
        roles = (p.ROLE_PUSH_BUTTON, p.ROLE_TOGGLE_BUTTON, p.ROLE_CHECK_BOX)
        for root in self.alerts() + self.top_levels():
            for node in self.walk(root):
                if (self.role(node) in roles and self.name(node) == name
                        and self.on_screen(node)):
                    state = node.getState()
                    return state.contains(p.STATE_CHECKED) or state.contains(p.STATE_PRESSED)
        return None

    def find_shown(self, name):
        for root in self.alerts() + self.top_levels():
            for node in self.walk(root):
                if self.name(node) == name and self.on_screen(node):
                    return node
        return None

    # The screen reader's view of a window: its controls, what each is called, and the keyboard
    # focus as it moves.

    def control_roles(self):
        p = self.pyatspi
        return (p.ROLE_PUSH_BUTTON, p.ROLE_TOGGLE_BUTTON, p.ROLE_CHECK_BOX, p.ROLE_RADIO_BUTTON,
                p.ROLE_COMBO_BOX, p.ROLE_SPIN_BUTTON, p.ROLE_TEXT, p.ROLE_ENTRY,
                p.ROLE_PASSWORD_TEXT, p.ROLE_TABLE, p.ROLE_TREE, p.ROLE_TREE_TABLE, p.ROLE_LIST,
                p.ROLE_LIST_BOX, p.ROLE_PROGRESS_BAR, p.ROLE_SLIDER, p.ROLE_PAGE_TAB,
                p.ROLE_MENU_ITEM, p.ROLE_CHECK_MENU_ITEM, p.ROLE_RADIO_MENU_ITEM, p.ROLE_MENU)

    def window_with(self, title):
        """The open window (a message box or dialog first) whose title contains `title`."""
        for window in self.alerts() + self.top_levels():
            if title in self.name(window) and self.on_screen(window):
                return window
        return None

    def labels_of(self, node, roles=None):
        """The texts of the labels a screen reader reads for `node` (its labelled-by relation):
        those of the given roles only, when given (a group's title labels all it holds)."""
        found = []
        try:
            for relation in node.getRelationSet():
                if relation.getRelationType() != self.pyatspi.RELATION_LABELLED_BY:
                    continue
                for index in range(relation.getNTargets()):
                    target = relation.getTarget(index)
                    if (target is not None and self.name(target)
                            and (roles is None or self.role(target) in roles)):
                        found.append(self.name(target))
        except Exception:
            pass
        return found

    @staticmethod
    def telling(name):
        """Whether a name tells something: not empty, not punctuation alone ("...")."""
        return any(character.isalnum() for character in name)

    def spoken_name(self, node):
        """What a screen reader announces a control as: its own name and the labels tied to it,
        with the title of the group around it. Empty when neither its own name nor a label tied
        to it names it: a group's title alone names nothing (it is the same for all the group
        holds, and the toolkit gives it as the name of what has none), nor does a combo box's
        own name, which on this platform is only the entry it shows."""
        p = self.pyatspi
        groups = self.labels_of(node, (p.ROLE_PANEL, p.ROLE_GROUPING, p.ROLE_FILLER))
        name = self.name(node)
        if (self.role(node) == p.ROLE_COMBO_BOX or name in groups
                or not self.telling(name)):
            name = ""
        labels = [label for label in self.labels_of(node, (p.ROLE_LABEL, p.ROLE_STATIC))
                  if label != name]
        if not name and not labels:
            return ""
        return " ".join([name] + labels + ["(%s)" % group for group in groups
                                           if group != name]).strip()

    def controls(self, window):
        """The controls shown in `window`, with what each is announced as."""
        self.forget(window)
        found = []
        p = self.pyatspi
        for node in self.walk(window):
            if node is window:
                continue
            try:
                # A text that can only be read is a label to the toolkit; one the keyboard
                # reaches (a log, a document) is a control all the same.
                if self.role(node) not in self.control_roles() and not (
                        self.role(node) == p.ROLE_LABEL
                        and node.getState().contains(p.STATE_FOCUSABLE)):
                    continue
                if not self.on_screen(node):
                    continue
                role = node.getRoleName()
            except Exception:  # it went while it was read
                continue
            found.append((node, role, self.spoken_name(node)))
        return found

    def focused_control(self):
        """The control that has the keyboard focus, as the program last announced it: a table's,
        tree's or list's cell stands for its table, tree or list. Until the program has
        announced a focus, the focused control of its active window, as a screen reader started
        after the program finds it: the program may give its first window the focus before its
        link to the accessibility bus is up, and that announcement reaches nobody."""
        node = self.focus if self.focus is not None else self.focused_in_active_window()
        p = self.pyatspi
        parts = (p.ROLE_TABLE_CELL, p.ROLE_LIST_ITEM, p.ROLE_TREE_ITEM, p.ROLE_TABLE_ROW,
                 p.ROLE_COLUMN_HEADER, p.ROLE_ROW_HEADER, p.ROLE_PAGE_TAB)
        try:
            while node is not None and self.role(node) in parts:
                node = node.parent
        except Exception:
            return None
        return node

    def focused_in_active_window(self):
        window = self.focus_window()
        if window is None:
            return None
        for node in self.walk(window):
            try:
                if node is not window and node.getState().contains(self.pyatspi.STATE_FOCUSED):
                    return node
            except Exception:  # it went while it was read
                continue
        return None

    def takes_tab(self, node):
        """Whether Tab is text in `node`: an editable field of several lines."""
        try:
            state = node.getState()
            return state.contains(self.pyatspi.STATE_EDITABLE) and state.contains(
                self.pyatspi.STATE_MULTI_LINE)
        except Exception:
            return False

    def walks_links(self, node):
        """Whether Tab first walks links inside `node` before it leaves: a read-only document
        of several lines (a help text), where Tab goes from link to link as in a browser."""
        try:
            state = node.getState()
            return (state.contains(self.pyatspi.STATE_MULTI_LINE)
                    and not state.contains(self.pyatspi.STATE_EDITABLE))
        except Exception:
            return False

    def window_of(self, node):
        """The top-level window holding `node`."""
        try:
            while node is not None and node.parent is not None and self.role(node.parent) not in (
                    self.pyatspi.ROLE_APPLICATION, None):
                node = node.parent
        except Exception:
            return None
        return node

    def forget(self, node):
        """What is known of `node` and its descendants is forgotten: their next reads ask the
        program (states change without every change being announced)."""
        try:
            from gi.repository import Atspi
            Atspi.Accessible.clear_cache(node)
        except Exception:
            pass

    def focus_past_awaited_alert(self):
        """Whether the keyboard focus has left the windows that were open when the box of the
        latest alert step was found (to that box, or to one opened since), or the box is gone or
        hidden."""
        def showing(box):
            self.forget(box)
            try:
                return self.on_screen(box)
            except Exception:  # gone meanwhile
                return False

        if not any(self.same_object(self.awaited_alert, box) and showing(box)
                   for box in self.alerts()):
            self.awaited_alert = None
            return True
        focus = self.focus_window()
        return focus is not None and not any(self.same_object(focus, window)
                                             for window in self.behind_alert)

    def focus_window(self):
        """The program's window that is active (has the keyboard focus), or None."""
        for window in self.alerts() + self.top_levels():
            self.forget(window)
            try:
                if window.getState().contains(self.pyatspi.STATE_ACTIVE):
                    return window
            except Exception:
                continue
        return None

    def describe(self, node):
        return "%s '%s'" % (node.getRoleName(), self.spoken_name(node))

    @staticmethod
    def same_object(first, second):
        try:
            return first.path == second.path
        except Exception:
            return False

    def check_named(self, title):
        window = self.wait_until("window titled '%s'" % title, lambda: self.window_with(title))
        unnamed = []
        for node, role, spoken in self.controls(window):
            log("  %s '%s'" % (role, spoken))
            if not spoken:
                unnamed.append(role)
        if unnamed:
            raise StepFailed("controls without a name in '%s': %s"
                             % (self.name(window), ", ".join(unnamed)))

    def focus_takers(self, window):
        """The controls of `window` that Tab stops at: shown, enabled and taking the focus (tabs
        and menu items are reached with the arrow keys), each with the group it stands for: a
        group of radio buttons (those of one parent) is one stop, the arrow keys move within it."""
        p = self.pyatspi
        takers = []
        for node, role, spoken in self.controls(window):
            try:
                state = node.getState()
                if (state.contains(p.STATE_FOCUSABLE) and state.contains(p.STATE_ENABLED)
                        and self.role(node) not in (
                            p.ROLE_PAGE_TAB, p.ROLE_MENU_ITEM, p.ROLE_MENU,
                            p.ROLE_CHECK_MENU_ITEM, p.ROLE_RADIO_MENU_ITEM)):
                    group = (node.parent.path if self.role(node) == p.ROLE_RADIO_BUTTON
                             else node.path)
                    takers.append((node, role, spoken, group))
            except Exception:
                continue
        return takers

    def tab_round(self, title, backwards=False):
        """Tab (Shift+Tab) from the control that has the focus until the focus is back there:
        every press moves it to another control of the same window, and every control of the
        window that takes the focus is passed on the way."""
        def focus_in_window():
            window = self.window_with(title)
            control = self.focused_control()
            if window is None or control is None:
                return None
            return (window, control) if self.same_object(self.window_of(control),
                                                         window) else None

        window, start = self.wait_until("the keyboard focus in '%s'" % title, focus_in_window)
        log("  from %s" % self.describe(start))
        takers = self.focus_takers(window)
        if len(takers) <= 1:
            # The one control keeps the focus: Tab has nowhere else to go.
            return
        visited = [start]
        current = start
        tab = "shift+Tab" if backwards else "Tab"

        def left():
            now = self.focused_control()
            return now if now is not None and not self.same_object(now, current) else None

        # Each control once, and the window's own stops (a tab bar, the window itself).
        for _ in range(2 * len(takers) + 4):
            # Where Tab is text (a code editor), Ctrl+Tab moves the focus.
            key = ("ctrl+" if self.takes_tab(current) else "") + tab
            self.wait_until("the keyboard focus in a window of the program", self.has_x_focus)
            self.send_keys([self.parse_combo(key)])
            # In a document of links, Tab goes from link to link before it leaves the document:
            # each press is given its moment, up to a bound that no document of the kit reaches.
            presses = 1
            while self.walks_links(current) and presses < 200:
                moved = left()
                for _ in range(5):
                    if moved is not None:
                        break
                    time.sleep(0.1)
                    self.pump()
                    moved = left()
                if moved is not None:
                    break
                self.send_keys([self.parse_combo(key)])
                presses += 1
            if presses > 1:
                log("  %d presses of %s inside %s" % (presses, key, self.describe(current)))
            # The step's own limit: a loaded machine (a reader walking the window beside it)
            # can take seconds to deliver a press and tell its focus change.
            moved = self.wait_until("the focus to leave %s on %s" % (self.describe(current), key),
                                    left)
            log("  %s to %s" % (key, self.describe(moved)))
            if not self.same_object(self.window_of(moved), window):
                raise StepFailed("%s leaves '%s' for %s" % (key, title, self.describe(moved)))
            if self.same_object(moved, start):
                break
            if any(self.same_object(moved, seen) for seen in visited):
                raise StepFailed("%s goes round without coming back to %s"
                                 % (key, self.describe(start)))
            visited.append(moved)
            current = moved
        else:
            raise StepFailed("%s did not come back to %s" % (tab, self.describe(start)))
        reached = set()
        for node, role, spoken, group in takers:
            if any(self.same_object(node, seen) for seen in visited):
                reached.add(group)
        missed = ["%s '%s'" % (role, spoken) for node, role, spoken, group in takers
                  if group not in reached]
        if missed:
            raise StepFailed("%s never reaches %s" % (tab, ", ".join(missed)))

    def find_control(self, name):
        """The control on screen called `name`, or labelled `name`."""
        roles = self.control_roles()
        for root in self.alerts() + self.top_levels():
            for node in self.walk(root):
                try:
                    if (self.role(node) in roles and self.on_screen(node)
                            and (self.name(node) == name or name in self.labels_of(node))):
                        return node
                except Exception:  # it went while it was read
                    continue
        return None

    def description_of(self, name):
        """The description of the control on screen called or labelled `name`; None when there
        is no such control."""
        node = self.find_control(name)
        if node is None:
            return None
        self.forget(node)
        try:
            return node.description or ""
        except Exception:
            return None

    def find_within_screen(self, name):
        width, height = (int(part) for part in self.options.screen.split("x"))
        for root in self.alerts() + self.top_levels():
            for node in self.walk(root):
                if self.name(node) != name or not self.on_screen(node):
                    continue
                try:
                    box = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
                except Exception:
                    continue
                if (box.width > 0 and box.height > 0 and box.x >= 0 and box.y >= 0
                        and box.x + box.width <= width and box.y + box.height <= height):
                    return node
        return None

    def find_editable(self, name, read_only_too=False):
        """The editable field on screen called `name` ("*": the first multi-line one); with
        `read_only_too`, also a text field that can only be read (a log)."""
        p = self.pyatspi
        for root in self.alerts() + self.top_levels():
            for node in self.walk(root):
                try:
                    if read_only_too:
                        node.queryText()
                        # The toolkit gives a read-only text view the role of a label.
                        if self.role(node) not in (p.ROLE_TEXT, p.ROLE_ENTRY, p.ROLE_LABEL):
                            continue
                    else:
                        node.queryEditableText()
                except Exception:
                    continue
                # "*" is the code editor: a read-only text (a log, the console) is never it.
                if not self.on_screen(node) or not (
                        (read_only_too and name != "*")
                        or node.getState().contains(p.STATE_EDITABLE)):
                    continue
                if name == "*" and node.getState().contains(p.STATE_MULTI_LINE):
                    return node
                if name != "*" and self.name(node) == name:
                    return node
        return None

    def field_text(self, name):
        node = self.find_editable(name, read_only_too=True)
        if node is None:
            return ""
        try:
            interface = node.queryText()
            return interface.getText(0, interface.characterCount)
        except Exception:
            return ""

    def give_answers(self):
        """Presses the standing answers' buttons in the dialogs open now."""
        if not self.answers or self.pyatspi is None or self.program is None or self.ended():
            return
        for window in self.alerts():
            for title, button in self.answers:
                if title not in self.name(window):
                    continue
                node = self.find_pressable(button, [window])
                if node is not None:
                    log("answered: %s | %s" % (self.name(window), button))
                    self.press(node)

    def press(self, node):
        action = node.queryAction()
        # A press that opens a modal box keeps its call waiting until the box is closed: the call
        # is given a moment only, and the box is then looked for by the next step. The program
        # answers its calls in order, those that come while a modal box shows too, so a question
        # asked after a press that was not answered in time comes back once the press has been
        # taken (done, or showing its box): the next step starts after it, as after an answer.
        # With --whole-presses a press waits for its answer, for the steps that check it.
        self.pyatspi.Registry  # keeps the connection alive
        from gi.repository import Atspi
        whole = self.options.whole_presses
        Atspi.set_timeout(*((2000, 10000) if whole else (300, -1)))
        try:
            action.doAction(0)
            return
        except Exception as error:  # not answered yet: a modal box, or a busy program
            log("note: press %s (%s)" % ("answered late" if whole else "not answered at once",
                                         str(error).splitlines()[0]))
        finally:
            Atspi.set_timeout(2000, 10000)
        if whole:
            return
        try:
            action.nActions
        except Exception:  # the pressed control went with the press (a menu that closed)
            pass

    # The steps

    def run_step(self, step):
        kind, _, argument = step.partition("=")
        log("step: %s" % step)
        if kind == "window":
            self.wait_until("window titled '%s'" % argument, lambda: self.window_titled(argument))
        elif kind == "shot":
            path = argument if os.path.isabs(argument) else os.path.join(self.options.artefacts,
                                                                       argument)
            os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
            failure = screenshot(self.display, path)
            if failure:
                raise StepFailed("screenshot to %s failed: %s" % (path, failure))
            log("screenshot: %s" % os.path.abspath(path))
        elif kind == "window-shot":
            path = argument if os.path.isabs(argument) else os.path.join(self.options.artefacts,
                                                                       argument)
            os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
            from Xlib import display as xdisplay
            connection = xdisplay.Display(self.display)
            try:
                window = self.program_window(connection)
                if window is None:
                    raise StepFailed("no window of the program to take")
                window_id = window.id
            finally:
                connection.close()
            failure = screenshot(self.display, path, window_id)
            if failure:
                raise StepFailed("screenshot to %s failed: %s" % (path, failure))
            log("screenshot: %s" % os.path.abspath(path))
        elif kind == "on-screen":
            place = self.wait_until("the program's window wholly on the screen",
                                    lambda: self.window_on_screen(argument))
            log("on screen: %dx%d at %d,%d, framed %dx%d at %d,%d" % place)
        elif kind == "press":
            node = self.wait_until("control named '%s'" % argument,
                                   lambda: self.find_pressable(argument))
            self.press(node)
        elif kind == "button":
            node = self.wait_until("push button named '%s'" % argument,
                                   lambda: self.find_button(argument))
            self.press(node)
        elif kind == "shown":
            self.wait_until("'%s' on screen" % argument, lambda: self.find_shown(argument))
        elif kind == "hidden":
            self.wait_until("'%s' gone from the screen" % argument,
                            lambda: self.find_shown(argument) is None)
        elif kind in ("checked", "unchecked"):
            wanted = kind == "checked"
            self.wait_until("button '%s' %s" % (argument, kind),
                            lambda: self.button_checked(argument) is wanted)
        elif kind == "within":
            self.wait_until("'%s' wholly on the %s screen" % (argument, self.options.screen),
                            lambda: self.find_within_screen(argument))
        elif kind == "type":
            name, _, text = argument.partition("=")
            node = self.wait_until("editable field named '%s'" % name,
                                   lambda: self.find_editable(name))
            node.queryEditableText().setTextContents(text)
        elif kind == "text":
            name, _, text = argument.partition("=")
            self.wait_until("'%s' in the field named '%s'" % (text, name),
                            lambda: text in self.field_text(name))
        elif kind == "file":
            pattern = os.path.expandvars(argument)
            self.wait_until("file matching '%s'" % pattern, lambda: glob.glob(pattern))
        elif kind == "holds":
            path, _, text = argument.partition("=")
            path = os.path.expandvars(path)
            self.wait_until("a file matching '%s' holding '%s'" % (path, text),
                            lambda: any(file_holds(match, text) for match in glob.glob(path)))
        elif kind == "same":
            path, _, other = (os.path.expandvars(part) for part in argument.partition("="))
            self.wait_until("'%s' holding what '%s' holds" % (path, other),
                            lambda: any(same_bytes(match, other) for match in glob.glob(path)))
        elif kind == "kill":
            if not self.ended():
                os.kill(self.program.pid, signal.SIGKILL)
            self.wait_until("end of the killed program", self.ended)
        elif kind == "menu":
            menu, _, item = argument.partition("/")
            bar_menu = self.wait_until("menu '%s'" % menu, lambda: self.find_pressable(menu))
            self.press(bar_menu)
            node = self.wait_until("menu item '%s'" % item,
                                   lambda: self.find_pressable(item, [bar_menu]))
            self.press(node)
        elif kind == "alert":
            found = self.wait_until("message box with '%s'" % argument,
                                    lambda: self.alert_with(argument))
            self.awaited_alert = found
            self.behind_alert = [window for window in self.top_levels()
                                 if not self.same_object(window, found)]
            log("alert: %s | %s" % (self.name(found), " | ".join(self.texts(found))))
        elif kind == "no-alert":
            self.wait_until("closing of every message box", lambda: not self.alerts())
        elif kind == "close":
            self.request_close()
        elif kind == "started":
            name, _, count = argument.partition("=")

            def counted():
                found = self.session_processes(name)
                return found if len(found) == int(count) else None

            self.started[name] = self.wait_until("%s processes named '%s'" % (count, name),
                                                 counted)
            log("started: %s" % " ".join(str(pid) for pid in sorted(self.started[name])))
        elif kind == "running":
            now = self.session_processes(argument)
            ended = [pid for pid, start in self.started.get(argument, {}).items()
                     if now.get(pid) != start]
            if argument not in self.started or ended:
                raise StepFailed("processes named '%s' no longer run: %s" % (argument, ended))
        elif kind == "gone":
            self.wait_until("end of every process named '%s'" % argument,
                            lambda: not self.session_processes(argument))
        elif kind == "sleep":
            deadline = time.monotonic() + float(argument)
            while time.monotonic() < deadline:
                self.check_memory()
                self.pump()
                time.sleep(0.05)
        elif kind == "rss-limit":
            self.memory_limit = float(argument)
            self.check_memory()
        elif kind in ("key", "keys"):
            strokes = ([self.parse_combo(argument)] if kind == "key"
                       else [((), self.char_keysym(c)) for c in argument])
            # A box the steps waited for takes the keys once the window manager has given it the
            # focus, which comes some time after the box shows; keys sent before would reach a
            # window behind it.
            if self.options.window_manager and self.awaited_alert is not None:
                self.wait_until("the keyboard focus away from the windows behind the box '%s'" %
                                self.name(self.awaited_alert), self.focus_past_awaited_alert)
            # Keys go to the window that has the focus: one of the program's must have it.
            self.wait_until("the keyboard focus in a window of the program", self.has_x_focus)
            self.send_keys(strokes)
        elif kind == "click":
            extents = self.wait_until("'%s' on screen" % argument,
                                      lambda: self.extents_of(self.find_editable("*")
                                                              if argument == "*"
                                                              else self.find_shown(argument)))
            self.click_at(extents)
        elif kind == "click-file":
            pattern = os.path.expandvars(argument)

            def shown_path():
                for path in sorted(glob.glob(pattern)):
                    node = self.find_shown(path)
                    if node is not None:
                        return node
                return None

            self.click_at(self.wait_until("the path of a file matching '%s' on screen" % pattern,
                                          lambda: self.extents_of(shown_path())))
        elif kind == "focused":
            self.wait_until("the keyboard focus in '%s'" % argument,
                            lambda: self.find_focused(argument))
        elif kind == "described":
            name, _, text = argument.partition("=")

            def seen():
                found = self.description_of(name)
                return None if found is None else [found]

            first = self.wait_until("'%s' on screen" % name, seen)[0]
            if first != text:
                log("described at first: %s" % first)
                self.wait_until("'%s' described as '%s'" % (name, text),
                                lambda: self.description_of(name) == text)
        elif kind == "greyed":
            def greyed():
                node = self.find_shown(argument)
                if node is None:
                    return False
                self.forget(node)
                return not node.getState().contains(self.pyatspi.STATE_ENABLED)
            self.wait_until("'%s' reported unavailable" % argument, greyed)
        elif kind == "named":
            self.check_named(argument)
        elif kind in ("tab-round", "backtab-round"):
            self.tab_round(argument, backwards=kind == "backtab-round")
        elif kind == "unfocus":
            from Xlib import X, display as xdisplay
            connection = xdisplay.Display(self.display)
            try:
                connection.set_input_focus(X.NONE, X.RevertToNone, X.CurrentTime)
                connection.sync()
            finally:
                connection.close()
        elif kind == "write":
            path, _, text = argument.partition("=")
            with open(path, "w") as handle:
                handle.write(text.replace("\\n", "\n") + "\n")
        elif kind == "remove":
            os.remove(argument)
        elif kind == "answer":
            title, _, button = argument.partition("=")
            self.answers.append((title, button))
        elif kind == "exit":
            self.wait_until("end of the program", self.ended)
            if str(self.exit_code) != argument:
                raise StepFailed("exit code %s, expected %s" % (self.exit_code, argument))
        else:
            raise StepFailed("unknown step '%s'" % step)

    def session_processes(self, name):
        """The running processes named `name` in the program's session (it is the session's
        leader) as {pid: start time}; the start time tells a reused process id apart."""
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    text = stat.read()
            except OSError:  # ended while the list was read
                continue
            command = text[text.find("(") + 1:text.rfind(")")]
            # After the name: state, parent, group, session, ..., the start time 20th.
            fields = text[text.rfind(")") + 2:].split()
            if (command == name and fields[0] not in ("Z", "X")
                    and int(fields[3]) == self.program.pid):
                found[int(entry)] = fields[19]
        return found

    # Input through the X server (XTest): what the program gets is what a keyboard or a mouse
    # would give it.

    MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}

    def has_x_focus(self):
        from Xlib import X, display as xdisplay
        connection = xdisplay.Display(self.display)
        try:
            pid_atom = connection.intern_atom("_NET_WM_PID")
            window = connection.get_input_focus().focus
            for _ in range(20):  # from the focus window up to its top level
                if not hasattr(window, "get_full_property"):
                    return False
                pid = window.get_full_property(pid_atom, X.AnyPropertyType)
                if pid is not None:
                    return pid.value[0] == self.program.pid
                parent = window.query_tree().parent
                if not parent or parent.id == connection.screen().root.id:
                    return False
                window = parent
            return False
        except Exception:  # windows come and go while the tree is read
            return False
        finally:
            connection.close()

    def parse_combo(self, combo):
        from Xlib import XK
        *modifiers, key = combo.split("+")
        keysym = XK.string_to_keysym(key)
        if keysym == 0 and len(key) == 1:
            keysym = self.char_keysym(key)
        if keysym == 0:
            raise StepFailed("unknown key '%s'" % key)
        try:
            return tuple(XK.string_to_keysym(self.MODIFIERS[m.lower()]) for m in modifiers), keysym
        except KeyError as error:
            raise StepFailed("unknown modifier %s" % error)

    @staticmethod
    def char_keysym(char):
        from Xlib import XK
        special = {"\n": "Return", "\t": "Tab", " ": "space"}
        if char in special:
            return XK.string_to_keysym(special[char])
        return ord(char) if 0x20 < ord(char) < 0x7f else 0

    def send_keys(self, strokes):
        from Xlib import X, XK, display as xdisplay
        from Xlib.ext import xtest
        connection = xdisplay.Display(self.display)
        try:
            shift = connection.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
            for modifiers, keysym in strokes:
                code = connection.keysym_to_keycode(keysym)
                if code == 0:
                    raise StepFailed("no key gives keysym 0x%x" % keysym)
                held = [connection.keysym_to_keycode(m) for m in modifiers]
                if (connection.keycode_to_keysym(code, 0) != keysym
                        and connection.keycode_to_keysym(code, 1) == keysym):
                    held.append(shift)
                for modifier in held:
                    xtest.fake_input(connection, X.KeyPress, modifier)
                if modifiers:
                    # A modifier goes down a moment before its key, as on a keyboard: the
                    # toolkit's accessibility bridge hands each key press on only after the
                    # accessibility registry has seen it, while a shortcut (Alt+A opening a menu)
                    # acts at once, so an Alt press handed on after its menu opened would close
                    # it again.
                    connection.sync()
                    time.sleep(0.3)
                xtest.fake_input(connection, X.KeyPress, code)
                xtest.fake_input(connection, X.KeyRelease, code)
                for modifier in reversed(held):
                    xtest.fake_input(connection, X.KeyRelease, modifier)
                connection.sync()
        finally:
            connection.close()

    def extents_of(self, node):
        """Where NODE is on the screen, or None while it cannot say: a table that has just
        changed hands out objects for its cells that it replaces a moment later, and a replaced
        one no longer answers as a component."""
        if node is None:
            return None
        try:
            return node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        except Exception:
            return None

    def click_at(self, extents):
        from Xlib import X, display as xdisplay
        from Xlib.ext import xtest
        x = extents.x + extents.width // 2
        y = extents.y + extents.height // 2
        connection = xdisplay.Display(self.display)
        try:
            xtest.fake_input(connection, X.MotionNotify, x=x, y=y)
            xtest.fake_input(connection, X.ButtonPress, 1)
            xtest.fake_input(connection, X.ButtonRelease, 1)
            connection.sync()
        finally:
            connection.close()
        log("click: %d,%d" % (x, y))

    def window_titled(self, title):
        if self.ended():
            raise StepFailed("the program ended with %s before its window came" % self.exit_code)
        # Shown: a window the program has made but not shown yet takes no user's command.
        for window in self.top_levels():
            if (title in self.name(window) and self.role(window) == self.pyatspi.ROLE_FRAME
                    and self.on_screen(window)):
                return window
        return None

    def alert_with(self, text):
        for alert in self.alerts():
            if text in self.name(alert) or any(text in t for t in self.texts(alert)):
                return alert
        return None

    def request_close(self):
        """WM_DELETE_WINDOW to the program's first top-level X window with a title, as the close
        button of a window frame sends it. Qt now and then drops such a request while its
        accessibility bridge is busy: as a user would, the request is sent again while the
        window stays up and nothing (a message box, the program's end) answered it."""
        from Xlib import X, display as xdisplay, protocol
        connection = xdisplay.Display(self.display)
        try:
            protocols = connection.intern_atom("WM_PROTOCOLS")
            delete = connection.intern_atom("WM_DELETE_WINDOW")
            target = self.program_window(connection)
            if target is None:
                raise StepFailed("no window of the program to close")
            log("close: %s" % target.get_wm_name())
            deadline = time.monotonic() + self.options.step_timeout
            while True:
                event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                                     data=(32, [delete, X.CurrentTime, 0, 0, 0]))
                target.send_event(event)
                connection.flush()
                answered = time.monotonic() + 2.0
                while time.monotonic() < answered:
                    self.pump()
                    if self.ended() or self.alerts() or not self.viewable(target):
                        return
                    time.sleep(0.1)
                if time.monotonic() > deadline:
                    raise StepFailed("the window did not close within %g s"
                                     % self.options.step_timeout)
        finally:
            connection.close()

    def program_windows(self, connection):
        """The program's top-level windows, shown or not: children of the root, or under a window
        manager one level or two inside the frames it made around them."""
        from Xlib import X
        if self.program is None:
            return
        pid_atom = connection.intern_atom("_NET_WM_PID")
        level = connection.screen().root.query_tree().children
        for _ in range(3):
            inner = []
            for window in level:
                try:
                    pid = window.get_full_property(pid_atom, X.AnyPropertyType)
                    if pid is None:
                        inner.extend(window.query_tree().children)
                        continue
                except Exception:  # windows come and go while the tree is read
                    continue
                if pid.value[0] == self.program.pid:
                    yield window
            level = inner

    def program_window(self, connection, title=""):
        """The program's first viewable top-level window with a title (containing `title`)."""
        from Xlib import X
        for window in self.program_windows(connection):
            try:
                name = window.get_wm_name()
                if (window.get_attributes().map_state == X.IsViewable and name
                        and title in str(name)):
                    return window
            except Exception:  # it went while it was read
                continue
        return None

    def x_report(self):
        """What the X server holds when a step failed: whether a window manager still has the
        screen (the window it names on the root is there), which window has the keyboard focus,
        and the program's top-level windows with their map state; a step that waits for a window
        or a focus then tells a window manager that is gone from a program that did not show."""
        from Xlib import X, display as xdisplay
        lines = []
        try:
            connection = xdisplay.Display(self.display)
        except Exception as failure:
            return ["no connection to the X server %s: %s" % (self.display, failure)]
        try:
            root = connection.screen().root
            check = root.get_full_property(connection.intern_atom("_NET_SUPPORTING_WM_CHECK"),
                                           X.AnyPropertyType)
            if check is None:
                lines.append("X: no window manager has the screen")
            else:
                try:
                    connection.create_resource_object("window", check.value[0]).get_attributes()
                    lines.append("X: the window manager has the screen")
                except Exception:
                    lines.append("X: the window manager named on the screen is gone")
            manager = os.environ.get("GUI_SESSION_WINDOW_MANAGER_PID")
            if manager:
                lines.append("X: window manager process %s: %s" % (manager,
                                                                  process_state(manager)))
            focus = connection.get_input_focus().focus
            lines.append("X: keyboard focus on %s" % (
                "0x%x" % focus.id if hasattr(focus, "id") else focus))
            states = {X.IsUnmapped: "unmapped", X.IsUnviewable: "unviewable",
                      X.IsViewable: "viewable"}
            for window in self.program_windows(connection):
                try:
                    lines.append("X: program window 0x%x '%s' %s, %s" % (
                        window.id, window.get_wm_name() or "",
                        states.get(window.get_attributes().map_state, "?"),
                        self.managed(connection, window)))
                except Exception:  # it went while it was read
                    continue
        except Exception as failure:
            lines.append("X: the report stopped: %s" % failure)
        finally:
            connection.close()
        return lines

    def feed_window_manager(self):
        """Sends the window manager an event (a property of the root window changes), at most
        every half second. The window manager may read a request (a window's map) into a queue
        of its own while it waits for something else, and then sleep until its next event comes;
        on a desktop the pointer and the keyboard bring one soon, in a test nothing does, and the
        window stays unmapped."""
        if not os.environ.get("GUI_SESSION_WINDOW_MANAGER_PID"):
            return
        if time.monotonic() - self.fed_at < 0.5:
            return
        self.fed_at = time.monotonic()
        from Xlib import Xatom, display as xdisplay
        try:
            if self.feed is None:
                self.feed = xdisplay.Display(self.display)
            root = self.feed.screen().root
            root.change_property(self.feed.intern_atom("_GUI_SESSION_FEED"), Xatom.CARDINAL, 32,
                                 [int(self.fed_at * 1000) & 0xffffffff])
            self.feed.flush()
        except Exception:  # the X server went: the steps say so
            self.feed = None

    @staticmethod
    def managed(connection, window):
        """How the window manager holds `window`: in a frame of its own or not, and the state it
        gave it (ICCCM's WM_STATE, the window's _NET_WM_STATE)."""
        from Xlib import X
        root = connection.screen().root
        framed = window.query_tree().parent.id != root.id
        wm_state = connection.intern_atom("WM_STATE")
        state = window.get_full_property(wm_state, wm_state)
        names = {0: "Withdrawn", 1: "Normal", 3: "Iconic"}
        net = window.get_full_property(connection.intern_atom("_NET_WM_STATE"), X.AnyPropertyType)
        net_names = [connection.get_atom_name(atom) for atom in net.value] if net else []
        return "%s, WM_STATE %s%s" % (
            "in a frame" if framed else "not framed",
            names.get(state.value[0], state.value[0]) if state else "unset",
            (", " + " ".join(net_names)) if net_names else "")

    @staticmethod
    def frame_of(connection, window):
        """The window manager's frame around `window` (the root's child holding it), or the
        window itself when it has none."""
        root = connection.screen().root
        while True:
            parent = window.query_tree().parent
            if not parent or parent.id == root.id:
                return window
            window = parent

    def window_on_screen(self, title=""):
        """(width, height, x, y) of the program's first top-level window (whose title contains
        `title`), and of its frame (the window itself without a window manager), when all of the
        frame lies on the screen, else None."""
        from Xlib import display as xdisplay
        connection = xdisplay.Display(self.display)
        try:
            window = self.program_window(connection, title)
            if window is None:
                return None
            screen = connection.screen()
            frame = self.frame_of(connection, window)
            size = window.get_geometry()
            place = screen.root.translate_coords(window, 0, 0)
            outer_size = frame.get_geometry()
            outer = screen.root.translate_coords(frame, 0, 0)
            inside = (outer.x >= 0 and outer.y >= 0
                      and outer.x + outer_size.width <= screen.width_in_pixels
                      and outer.y + outer_size.height <= screen.height_in_pixels)
            return ((size.width, size.height, place.x, place.y,
                     outer_size.width, outer_size.height, outer.x, outer.y) if inside else None)
        except Exception:  # the window went while it was measured
            return None
        finally:
            connection.close()

    @staticmethod
    def viewable(window):
        from Xlib import X
        try:
            return window.get_attributes().map_state == X.IsViewable
        except Exception:
            return False

    def finish(self, failed):
        if self.memory_peak is not None:
            log("peak resident memory: %.0f MiB" % self.memory_peak)
        if failed:
            failure = screenshot(self.display, os.path.join(self.options.artefacts, "failure.png"))
            if failure:
                log("no screenshot: %s" % failure)
            try:
                for alert in self.alerts():
                    log("open message box: %s | %s"
                        % (self.name(alert), " | ".join(self.texts(alert))))
            except Exception:
                pass
            for line in self.x_report():
                log(line)
        if not self.ended():
            try:
                self.program.wait(2 if failed else self.options.step_timeout)
            except subprocess.TimeoutExpired:
                pass
        if not self.ended():
            if not failed:
                log("failed: the program did not end")
                failed = True
            stop(self.program)
            code = "none"
        else:
            code = "%d" % self.exit_code
        # Each reader prints its report as it ends (by itself once the program has ended, or when
        # told to); one that failed fails the run.
        for reader in self.readers:
            try:
                reader.wait(5)
            except subprocess.TimeoutExpired:
                stop(reader, grace=10.0)
            if reader.returncode not in (0, -signal.SIGTERM, -signal.SIGKILL):
                log("failed: the accessibility reader ended with status %d" % reader.returncode)
                failed = True
        log("exit code: %s" % code)
        if self.feed is not None:
            self.feed.close()
            self.feed = None
        stop(getattr(self, "launcher", None), grace=2.0)
        return failed


def inner(options):
    session = Session(options)
    failed = False

    # The outer stage ends a run that overstays its limit with SIGTERM: the program and the
    # accessibility bus, each in a process group of its own, are still ended on the way out.
    def stopped(signum, frame):
        raise StepFailed("stopped at the run's time limit")

    signal.signal(signal.SIGTERM, stopped)
    try:
        session.connect()
        session.start()
        for step in options.steps:
            session.run_step(step)
    except StepFailed as failure:
        log("failed: %s" % failure)
        failed = True
    except Exception as error:  # the tooling itself: report, clean up, fail
        log("failed: %s: %s" % (type(error).__name__, error))
        failed = True
    finally:
        failed = session.finish(failed) if session.program is not None else True
    return 1 if failed else 0


def main():
    argv = sys.argv[1:]
    options = parse_arguments(argv)
    if options.inner:
        return inner(options)
    return outer(options, argv)


if __name__ == "__main__":
    sys.exit(main())
