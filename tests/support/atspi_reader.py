#!/usr/bin/python3
"""Reads a running program's accessibility tree over AT-SPI, as a screen reader does.

    atspi_reader.py --pid PID [--walk] [--probe SECONDS] [--report FILE]

Runs in the D-Bus session whose accessibility bus the program uses (gui_session.py starts it
there). It asks the program itself every time: nothing is answered from a cache.

    --walk           walks the program's whole tree again and again, reading of every object what
                     a screen reader reads (role, name, description, states, place on the screen,
                     actions, text, a table's cells and headers), and, as a screen reader does,
                     listens to what the program announces (focus, windows, state, children,
                     text and table changes) and reads each changed object at once: the program
                     answers questions about its widgets at any moment of what it is doing
    --probe SECONDS  instead, every SECONDS asks one trivial question (the name of the program's
                     first window) and times the answer: the program's longest pause as a user
                     of a screen reader meets it (two readers, one of each, do both)

Each answer that took longer than 0.2 s is printed as it comes ("reader: an answer took A s").
It runs until SIGTERM or SIGINT, or until the program ends, and then prints one line,
"reader: W walks, N objects read" or "reader: longest answer A s over Q questions" (the report
also goes to FILE with --report). Lines start with the time of day. Exit status 0, or 2 for bad usage.
"""

import argparse
import signal
import sys
import threading
import time

stopping = threading.Event()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--walk", action="store_true")
    parser.add_argument("--probe", type=float, default=0.0, metavar="SECONDS")
    parser.add_argument("--report")
    options = parser.parse_args(argv)
    if options.walk == (options.probe > 0):
        parser.error("one of --walk and --probe")
    return options


def log(text):
    print(time.strftime("%H:%M:%S ") + text, flush=True)


def program_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Reader:
    def __init__(self, options):
        self.options = options
        import pyatspi  # connects to the buses at import
        from gi.repository import Atspi
        self.pyatspi = pyatspi
        self.atspi = Atspi
        # A program that pauses makes a question wait as long as it pauses.
        Atspi.set_timeout(120000, 120000)
        self.walks = 0
        self.objects = 0
        self.questions = 0
        self.longest = 0.0

    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(index)
                if app is not None and app.get_process_id() == self.options.pid:
                    return app
            except Exception:
                continue
        return None

    def read(self, node):
        """Everything a screen reader reads of one object; its children."""
        p = self.pyatspi
        self.uncache(node)
        node.getRole()
        node.name
        node.description
        node.getState().getStates()
        try:
            node.queryComponent().getExtents(p.DESKTOP_COORDS)
        except NotImplementedError:
            pass
        try:
            action = node.queryAction()
            for index in range(action.nActions):
                action.getName(index)
        except NotImplementedError:
            pass
        try:
            text = node.queryText()
            text.getText(0, min(text.characterCount, 4096))
        except NotImplementedError:
            pass
        try:
            table = node.queryTable()
            rows = min(table.nRows, 50)
            columns = min(table.nColumns, 20)
            for column in range(columns):
                table.getColumnDescription(column)
            for row in range(rows):
                for column in range(columns):
                    cell = table.getAccessibleAt(row, column)
                    if cell is not None:
                        cell.name
        except NotImplementedError:
            pass
        count = node.childCount
        return [node.getChildAtIndex(index) for index in range(min(count, 500))]

    def uncache(self, node):
        """What is known of `node` is forgotten: its next reads ask the program."""
        self.atspi.Accessible.clear_cache(node)

    def ask(self):
        """One trivial question, the name of the program's first window, timed."""
        app = self.application()
        if app is None:
            return
        started = time.monotonic()
        try:
            window = app.getChildAtIndex(0)
            self.uncache(window)
            window.name
        except Exception:  # the window went while it was asked about
            return
        taken = time.monotonic() - started
        self.questions += 1
        self.longest = max(self.longest, taken)
        if taken > 0.2:
            log("reader: an answer took %.3f s" % taken)

    def listen(self):
        """Hears what the program announces, as a screen reader does: every change it tells of
        is read at once, its object with its parent and children."""
        from gi.repository import GLib
        self.context = GLib.MainContext.default()
        self.pyatspi.Registry.registerEventListener(
            self.heard, "object:children-changed", "object:state-changed",
            "object:property-change", "object:text-changed", "object:selection-changed",
            "object:row-inserted", "object:row-deleted", "object:model-changed", "focus:",
            "window:activate", "window:deactivate", "window:create", "window:destroy")

    def heard(self, event):
        node = event.source
        try:
            if node is None or node.get_process_id() != self.options.pid:
                return
            for each in [node, node.parent] + self.read(node):
                if each is not None:
                    self.read(each)
                    self.objects += 1
        except Exception:  # the object went while it was read, as objects do
            pass

    def pump(self):
        """Reads what the program has announced since the last look."""
        while self.context.pending():
            self.context.iteration(False)

    def walk(self):
        """One walk of the whole tree, object by object, with the changes announced meanwhile
        read as they come."""
        app = self.application()
        if app is None:
            stopping.wait(0.1)
            return
        queue = [app]
        while queue and not stopping.is_set():
            self.pump()
            node = queue.pop(0)
            if node is None:
                continue
            try:
                queue.extend(self.read(node))
            except Exception:  # the object went while it was read, as objects do
                continue
            self.objects += 1
        self.walks += 1

    def run(self):
        if self.options.walk:
            self.listen()
        while not stopping.is_set() and program_alive(self.options.pid):
            if self.options.walk:
                self.walk()
            else:
                self.ask()
                stopping.wait(self.options.probe)

    def report(self):
        if self.options.walk:
            return "reader: %d walks, %d objects read" % (self.walks, self.objects)
        return "reader: longest answer %.3f s over %d questions" % (self.longest, self.questions)


def main():
    options = parse_arguments(sys.argv[1:])
    reader = Reader(options)
    # Only now: the accessibility libraries set handlers of their own as they start.
    signal.signal(signal.SIGTERM, lambda signum, frame: stopping.set())
    signal.signal(signal.SIGINT, lambda signum, frame: stopping.set())
    reader.run()
    line = reader.report()
    log(line)
    if options.report:
        with open(options.report, "w") as report:
            report.write(line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
