#!/usr/bin/python3
"""A long day at the workbench: the real Vornak64 driven through one cycle of a user's work again
and again, on an X server of its own with real keys, while its health is watched.

    long_day.py --vornak PROGRAM --kit-bin DIR --vendors DIR [--cycles N] [--instances K]
                [--first-instance I] [--out DIR] [--freeze SECONDS] [--screen-reader]
                [--sanitized]

One cycle: Load Session (a tab whose Analyze Board is open on a kernel with a buffer of 4 M floats
bound to a values file) -> a line typed into the editor -> Build File -> Analyze -> the Analysis
Results page -> Show All Configurations -> Export All Configurations -> the tab closed without
saving -> Options (Cancel) -> Device Info (Escape).

After each cycle the workbench's resident memory, open descriptors and threads are read from
/proc, with its servers still running and the longest pause of the window in the cycle: a client
of its own asks the window a trivial accessibility question every 50 ms and times the answer.
A row is printed per cycle, and a summary at the end.

Core dumps are on for the workbench (it runs in a directory of its own, where the system's
"core" pattern puts them; a pattern that hands cores to a program of the system is named at the
start, and such cores are not read). A window that answers no question for --freeze seconds is frozen:
the stacks of all its threads are taken with gdb, then it is ended with SIGABRT (which leaves a
core). A crash's core is read with gdb the same way; under AddressSanitizer its report is kept.
Stacks, cores and reports stay in --out; everything else the run makes (the X server, the buses,
the workbench and its servers, its settings, values and temporary files) ends or is removed with
it.

With --screen-reader, a screen reader's client walks the window's tree beside the probe, as in
the window tests that read the tree.

With --instances K, K such runs go side by side, each on its own X server, buses, user, settings
and ports, each doing --cycles cycles.

Exit status: 0 when every cycle of every run was clean, 1 otherwise, 2 for bad usage.
"""

import argparse
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Nothing is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import gui_session  # noqa: E402  (the window driver of the kit's window tests)

PYTHON = "/usr/bin/python3"
FLOATS = 4 * 1024 * 1024
TAB = "longday.cl"
KERNEL = "scale"
BUFFER = "values4m"
# Ports no window test of any build tree takes (theirs end at 65464).
PORT_BASE = 65470
PORTS_EACH = 8
MAX_INSTANCES = 8


def log(text):
    print(text, flush=True)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vornak", help="the Vornak64 program")
    parser.add_argument("--kit-bin", help="the kit's bin directory (its servers and compiler)")
    parser.add_argument("--vendors", help="the kit's OpenCL vendors directory")
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--instances", type=int, default=1)
    parser.add_argument("--first-instance", type=int, default=0,
                        help="the number of the first run (each number has its own ports, "
                             "0 to %d, so that two long days can go side by side)"
                             % (MAX_INSTANCES - 1))
    parser.add_argument("--instance", type=int, default=None, help=argparse.SUPPRESS)
    parser.add_argument("--out", default=None,
                        help="directory of the runs' results, stacks and cores (default: "
                             "long-day-<time> under the current directory)")
    parser.add_argument("--freeze", type=float, default=10.0,
                        help="a window that answers nothing this long is frozen")
    parser.add_argument("--step-timeout", type=float, default=120.0)
    parser.add_argument("--screen-reader", action="store_true",
                        help="a screen reader's client of its own also walks the window's whole "
                             "accessibility tree again and again and reads what it announces "
                             "(tests/support/atspi_reader.py --walk)")
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is built with AddressSanitizer: its reports are kept")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    parser.add_argument("--probe-pid", type=int, help=argparse.SUPPRESS)
    options = parser.parse_args(argv)
    if options.probe_pid is None and not (options.vornak and options.kit_bin and options.vendors):
        parser.error("--vornak, --kit-bin and --vendors are needed")
    if options.cycles < 1 or options.instances < 1:
        parser.error("--cycles and --instances must be at least 1")
    if options.first_instance < 0 or options.first_instance + options.instances > MAX_INSTANCES:
        parser.error("at most %d runs, numbered from 0" % MAX_INSTANCES)
    for name in ("vornak", "kit_bin", "vendors"):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    return options


# --- The probe: a trivial accessibility question every 50 ms, timed --------------------------

def probe(pid):
    """Runs in the workbench's D-Bus session. Prints "Q T" before each question (T: the
    monotonic clock, which every process of the machine shares) and "A T SECONDS" after its
    answer, until the program ends or SIGTERM."""
    import pyatspi
    from gi.repository import Atspi
    # A window that pauses makes the question wait as long as it pauses.
    Atspi.set_timeout(600000, 600000)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda signum, frame: stopping.set())
    app = None
    while not stopping.is_set() and os.path.exists("/proc/%d" % pid):
        started = time.monotonic()
        print("Q %.6f" % started, flush=True)
        try:
            if app is None:
                desktop = pyatspi.Registry.getDesktop(0)
                for index in range(desktop.childCount):
                    candidate = desktop.getChildAtIndex(index)
                    if candidate is not None and candidate.get_process_id() == pid:
                        app = candidate
            if app is not None:
                window = app.getChildAtIndex(0)
                Atspi.Accessible.clear_cache(window)
                window.name
        except Exception:  # a window that went while it was asked about
            app = None
        print("A %.6f %.6f" % (started, time.monotonic() - started), flush=True)
        stopping.wait(0.05)
    return 0


class PauseWatch:
    """Reads the probe's lines: the longest answer since the last look, and the start of a
    question still unanswered."""

    def __init__(self, process):
        self.process = process
        self.lock = threading.Lock()
        self.longest = 0.0
        self.waiting_since = None
        self.questions = 0
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            parts = line.split()
            with self.lock:
                if parts[0] == "Q":
                    self.waiting_since = float(parts[1])
                elif parts[0] == "A" and len(parts) == 3:
                    self.waiting_since = None
                    self.questions += 1
                    self.longest = max(self.longest, float(parts[2]))

    def take_longest(self):
        """The longest pause since the last call, an unanswered question's wait included."""
        with self.lock:
            longest = self.longest
            if self.waiting_since is not None:
                longest = max(longest, time.monotonic() - self.waiting_since)
            self.longest = 0.0
            return longest

    def unanswered_for(self):
        with self.lock:
            return 0.0 if self.waiting_since is None else time.monotonic() - self.waiting_since


# --- What the workbench is given: settings, a session, a values file -------------------------

def prepare(work, values_path, ports):
    """The workbench's settings (a buffer variable bound to the values file, a clean last end so
    that nothing is offered at start) and the session file the cycles load."""
    config = os.path.join(work, "config", "Zavik")
    os.makedirs(config)
    with open(values_path, "w") as values:
        # Small whole values, each written as a user's values file holds them.
        values.write("".join("%d.5\n" % (index % 97) for index in range(FLOATS)))
    with open(os.path.join(config, "Vornak.ini"), "w") as settings:
        settings.write(
            "[General]\nClosedSuccesfully=true\n\n"
            "[RYXMainWindow]\nSaveSessionEnabled=true\n\n"
            "[Variables]\n"
            "Buffers\\1\\Name=%s\n"
            "Buffers\\1\\Memory%%20space=__global\n"
            "Buffers\\1\\Access%%20qualifier=NONE\n"
            "Buffers\\1\\Data%%20type=float\n"
            "Buffers\\1\\Buffer%%20size=%d\n"
            "Buffers\\1\\Value=%s\n"
            "Buffers\\1\\Zero%%20buffer%%20content=false\n"
            "Buffers\\1\\IO%%20Mode=2\n"
            "Buffers\\1\\Memory%%20flags=CL_MEM_USE_HOST_PTR\n"
            "Buffers\\1\\Read%%20output=false\n"
            "Buffers\\size=1\nImages\\size=0\nSamplers\\size=0\n" % (BUFFER, FLOATS, values_path))
    code = ("__kernel void %s(__global float* a, float k) {\\n"
            "  int i = get_global_id(0);\\n  a[i] = a[i] * k + 1.0f;\\n}\\n" % KERNEL)
    session = os.path.join(work, "longday.vnses")
    with open(session, "w") as stream:
        stream.write(
            "[VNSession]\nVNTabs\\size=2\n"
            "VNTabs\\2\\IsUntitled=true\nVNTabs\\2\\TabName=%s\nVNTabs\\2\\TabCode=\"%s\"\n"
            "VNTabs\\2\\VNFacadeVisible=true\nVNTabs\\2\\VNServerActive=true\n"
            "VNTabs\\2\\VNSelectedKernel=%s\n"
            "VNTabs\\2\\VNCache=\"&%s$a;k$float*;float$__global;__private$NONE;NONE\"\n"
            "VNTabs\\2\\VNVarsByKernel=\"%s#a&0&%s;k&4&0.5\"\n"
            "VNTabs\\2\\VNGroupSizes=\"%d;1;1;Auto;1;1\"\n"
            "VNTabs\\2\\VNIterations=1\n"
            # A new tab's build options, for this machine, on the run's own ports.
            "VNTabs\\2\\TabOpt1=true\nVNTabs\\2\\TabOpt3=false\nVNTabs\\2\\TabOpt4=false\n"
            "VNTabs\\2\\TabOpt5=true\nVNTabs\\2\\TabOpt7=0\nVNTabs\\2\\TabOpt8=0\n"
            "VNTabs\\2\\TabOpt9=Current Operating System\n"
            "VNTabs\\2\\TabOpt13=%d\nVNTabs\\2\\TabOpt14=%d\n"
            "ActiveTab=%s\n" % (TAB, code, KERNEL, KERNEL, KERNEL, BUFFER, FLOATS, ports[0],
                                 ports[1], TAB))
    return session


# Not a step of the window driver: the board's arguments table shows the buffer's binding again
# after the refresh that follows a successful Build File (see Run.wait_bound).
BOUND = "bound"


def cycle_steps(number, session, export):
    return [
        "menu=File/Load Session...", "alert=Load Session", "type=File name:=" + session,
        "key=Return", "window=" + TAB, "shown=" + BUFFER,
        "click=*", "key=ctrl+End", "keys=// cycle %d" % number,
        "menu=Build/Build File", "text=Console=Build succeeded!", BOUND,
        "button=Analyze", "shown=Average",
        "press=Analysis Results",
        "menu=Analyze/Show All Configurations", "shown=StandardDeviation",
        "menu=Analyze/Export All Configurations", "alert=Export Table",
        "type=File name:=" + export, "key=Return", "file=" + export,
        "menu=File/Close", "alert=has been modified", "press=No", "no-alert",
        "menu=Tools/Options...", "alert=Options", "button=Cancel", "no-alert",
        "menu=Help/Device Info", "alert=Zavik Platform Devices", "key=Escape", "no-alert",
    ]


# --- The workbench's health ------------------------------------------------------------------

def health(pid):
    """(resident MiB, open descriptors, threads) of the process, None once it has gone."""
    try:
        resident = threads = None
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    resident = int(line.split()[1]) / 1024.0
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
        descriptors = len(os.listdir("/proc/%d/fd" % pid))
        return resident, descriptors, threads
    except (OSError, ValueError):
        return None


def stacks(arguments, path):
    """Every thread's stack by gdb (attached to a process, or of a core), kept in `path`; the
    text is returned."""
    # The thread that crashed, or the window's own (the main thread) of a live process, first.
    command = ["gdb", "-batch", "-nx", "-ex", "set pagination off", "-ex", "bt", "-ex",
               "thread apply all bt"] + arguments
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=300, text=True, errors="replace")
        text = result.stdout
    except (subprocess.SubprocessError, OSError) as error:
        text = "gdb failed: %s\n" % error
    with open(path, "w") as stream:
        stream.write(text)
    return text


def first_frames(text, count=25):
    """The first frames of the first stack gdb printed (the crashed thread's, or the window's):
    enough to tell where it stood."""
    lines = []
    for line in text.splitlines():
        if line.startswith("#"):
            lines.append(line)
        elif lines:
            break
    return "\n".join(lines[:count])


class WatchedSession(gui_session.Session):
    """The window driver, whose waits end as soon as the workbench ends while it is meant to
    run (a crash is not waited out to the step's time limit)."""

    running_expected = False

    def check_memory(self):
        super().check_memory()
        if self.running_expected and self.ended():
            raise gui_session.StepFailed("the workbench ended with %s" % self.exit_code)


# --- One run: inner stage (inside the private D-Bus session) ---------------------------------

class Run:
    def __init__(self, options):
        self.options = options
        self.work = options.work
        self.out = options.out
        self.rows = []
        self.outcome = "clean"
        self.detail = ""
        self.freeze_taken = threading.Event()

    def say(self, text):
        """A line of the run's report, also put among the steps."""
        self.report.write("[%d] %s\n" % (self.options.instance, text))
        log(text)

    def environment(self, user):
        return ["USER=" + user, "HOME=" + self.work,
                "XDG_CONFIG_HOME=" + os.path.join(self.work, "config"),
                "OCL_ICD_VENDORS=" + self.options.vendors,
                "POCL_CACHE_DIR=" + os.path.join(self.work, "pocl-cache"),
                "KIT_BIN_DIR=" + self.options.kit_bin,
                "PATH=%s:/usr/local/bin:/usr/bin:/bin" % self.options.kit_bin,
                "KIT_TEST_PORTS=%d-%d" % (PORT_BASE + PORTS_EACH * self.options.instance,
                                          PORT_BASE + PORTS_EACH * (self.options.instance + 1))
                ] + ([
                    # Its report beside the results, and a core too; the X, D-Bus and font
                    # libraries keep what they allocate until the end.
                    "ASAN_OPTIONS=detect_leaks=0:disable_coredump=0:log_path=%s" %
                    os.path.join(self.out, "asan")] if self.options.sanitized else [])

    def watch_freeze(self, session, watch):
        """Takes the stacks of a window that answers nothing for --freeze seconds, then ends
        it with SIGABRT (a core) and, if that does not end it, SIGKILL."""
        while not session.ended():
            if watch.unanswered_for() > self.options.freeze:
                pid = session.program.pid
                self.say("freeze: no answer for %.1f s in cycle %d; stacks taken"
                    % (watch.unanswered_for(), self.cycle))
                text = stacks(["-p", str(pid)], os.path.join(self.out, "freeze-stacks.txt"))
                self.outcome = "freeze"
                self.detail = first_frames(text, 60)
                self.freeze_taken.set()
                try:
                    os.kill(pid, signal.SIGABRT)
                    os.kill(pid, signal.SIGCONT)
                    deadline = time.monotonic() + 30
                    while not session.ended() and time.monotonic() < deadline:
                        time.sleep(0.2)
                    if not session.ended():
                        os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                return
            time.sleep(0.25)

    def wait_bound(self, session):
        """Waits until the arguments table shows the buffer's binding again after the board's
        refresh that follows a successful Build File, as a user looks before pressing Analyze.
        (Pressed through its accessibility action during that refresh, Analyze is taken up in
        the middle of it, before the kernel's choice is recorded, and refused with "No kernel
        was set to analyze", the chooser showing the kernel over an empty table.) When the
        binding does not come back, Refresh kernel(s) is pressed, as a user would, and 1 is
        returned (counted as "dropped"), else 0."""
        try:
            session.wait_until("the binding of '%s' on screen" % BUFFER,
                               lambda: session.find_shown(BUFFER), timeout=30)
            return 0
        except gui_session.StepFailed:
            if session.ended():
                raise
        self.say("cycle %d: no binding shown after the build's refresh (an empty arguments "
                 "table); Refresh kernel(s)" % self.cycle)
        gui_session.screenshot(session.display,
                               os.path.join(self.out, "dropped-%d.png" % self.cycle))
        session.run_step("button=Refresh kernel(s)")
        session.run_step("shown=" + BUFFER)
        return 1

    def crash_report(self, session):
        code = session.exit_code
        found = sorted(os.listdir(os.path.join(self.work, "cores")))
        core = os.path.join(self.work, "cores", found[0]) if found else None
        text = ""
        if core is not None:
            kept = os.path.join(self.out, "core")
            shutil.move(core, kept)
            text = stacks([self.options.vornak, kept], os.path.join(self.out, "crash-stacks.txt"))
            self.say("core kept: %s" % kept)
        reports = [name for name in os.listdir(self.out) if name.startswith("asan")]
        for name in reports:
            with open(os.path.join(self.out, name), errors="replace") as report:
                text += "\n" + report.read()
        if self.outcome != "freeze":
            self.outcome = "crash"
            self.detail = "exit code %s\n%s" % (code, first_frames(text, 60) if not reports
                                                else text[:6000])

    def run(self):
        options = self.options
        values = os.path.join(self.work, "values4m.csv")
        first = PORT_BASE + PORTS_EACH * options.instance
        session_file = prepare(self.work, values, (first, first + PORTS_EACH))
        cores = os.path.join(self.work, "cores")
        os.makedirs(cores)
        user = "kitlongday_%d_%d" % (options.instance, os.getpid())
        driver = argparse.Namespace(
            env=self.environment(user), program=[options.vornak],
            step_timeout=options.step_timeout, window_manager=False, whole_presses=False,
            read_tree=options.screen_reader, probe=0,
            artefacts=self.out, screen=gui_session.SCREEN)
        session = WatchedSession(driver)
        resource.setrlimit(resource.RLIMIT_CORE,
                           (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        self.cycle = 0
        probe_process = None
        failed = False
        # The workbench's own output goes to a file of the run, its cores to a directory of its
        # own (the system's pattern writes "core" where the process runs).
        output = open(os.path.join(self.out, "workbench-output.txt"), "w")
        steps = open(os.path.join(self.out, "steps.txt"), "w")
        saved = os.dup(1), os.dup(2)
        # The table and the findings go to the run's output; the steps, as the window driver
        # prints them, to steps.txt beside the results.
        self.report = os.fdopen(os.dup(1), "w", buffering=1)
        here = os.getcwd()

        def stopped(signum, frame):
            raise gui_session.StepFailed("the run was ended from outside")

        signal.signal(signal.SIGTERM, stopped)
        with open("/proc/sys/kernel/core_pattern") as pattern:
            pattern = pattern.read().strip()
        if pattern.startswith("|") or "/" in pattern:
            self.say("note: cores go where the system's core pattern says (%s), not read here"
                     % pattern)
        try:
            session.connect()
            os.dup2(output.fileno(), 1)
            os.dup2(output.fileno(), 2)
            os.chdir(cores)
            try:
                session.start()
            finally:
                os.chdir(here)
                sys.stdout.flush()
                os.dup2(steps.fileno(), 1)
                os.dup2(saved[1], 2)
            pid = session.program.pid
            probe_process = subprocess.Popen(
                [PYTHON, os.path.abspath(__file__), "--probe-pid", str(pid)],
                stdout=subprocess.PIPE, text=True, start_new_session=True)
            watch = PauseWatch(probe_process)
            threading.Thread(target=self.watch_freeze, args=(session, watch), daemon=True).start()
            session.run_step("window=Vornak for OpenCL API")
            session.running_expected = True
            watch.take_longest()
            self.say("%6s %8s %9s %6s %8s %8s %9s %8s" % (
                "cycle", "seconds", "RSS MiB", "fds", "threads", "servers", "pause s", "dropped"))
            for number in range(1, options.cycles + 1):
                self.cycle = number
                export = os.path.join(self.work, "export-%d.csv" % number)
                started = time.monotonic()
                dropped = 0
                for step in cycle_steps(number, session_file, export):
                    if step == BOUND:
                        dropped += self.wait_bound(session)
                    else:
                        session.run_step(step)
                took = time.monotonic() - started
                if os.path.exists(export):
                    os.remove(export)
                sample = health(pid)
                if sample is None:
                    raise gui_session.StepFailed("the workbench went after cycle %d" % number)
                servers = len(session.session_processes("VNServer64"))
                row = dict(cycle=number, seconds=round(took, 1), rss=round(sample[0], 1),
                           fds=sample[1], threads=sample[2], servers=servers,
                           pause=round(watch.take_longest(), 3), dropped=dropped)
                self.rows.append(row)
                self.say("%6d %8.1f %9.1f %6d %8d %8d %9.3f %8d" % (
                    number, took, row["rss"], row["fds"], row["threads"], servers, row["pause"],
                    dropped))
            session.running_expected = False
            session.run_step("menu=File/Exit")
            session.run_step("exit=0")
            session.run_step("gone=VNServer64")
        except Exception as error:  # a step that did not come true, or the tooling itself
            failed = True
            self.say("failed in cycle %d: %s: %s" % (self.cycle, type(error).__name__, error))
            if session.program is not None and (self.freeze_taken.is_set() or session.ended()):
                deadline = time.monotonic() + 60
                while not session.ended() and time.monotonic() < deadline:
                    time.sleep(0.2)
                self.crash_report(session)
            else:
                self.outcome = ("step failed" if isinstance(error, gui_session.StepFailed)
                                else "tool failed")
                self.detail = "%s: %s" % (type(error).__name__, error)
                if session.program is not None:
                    # A window that answers but does not do what it was asked (a command held
                    # behind a wait that does not end): where each thread stands, before the
                    # driver ends it.
                    text = stacks(["-p", str(session.program.pid)],
                                  os.path.join(self.out, "stuck-stacks.txt"))
                    self.detail += "\nthe window's stack:\n" + first_frames(text, 60)
        finally:
            output.close()
            sys.stdout.flush()
            os.dup2(saved[0], 1)
            steps.close()
            servers = session.session_processes("VNServer64") if session.program else {}
            if session.program is not None:
                session.finish(failed)
            # Servers the workbench left (it was killed): ended by their ids.
            for server in servers:
                try:
                    os.kill(server, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if probe_process is not None:
                gui_session.stop(probe_process, grace=2.0)
        return self.summary()

    def summary(self):
        rows = self.rows
        result = dict(instance=self.options.instance, cycles=len(rows),
                      asked=self.options.cycles, outcome=self.outcome, detail=self.detail,
                      rows=rows)
        with open(os.path.join(self.out, "result.json"), "w") as stream:
            json.dump(result, stream, indent=1)
        return 0 if self.outcome == "clean" and len(rows) == self.options.cycles else 1


# --- One run: outer stage (X server, D-Bus session, the run's own directories) ---------------

def run_instance(options, argv):
    out = os.path.join(options.out, "instance-%d" % options.instance)
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="work-", dir=out)
    xserver = None
    status = 1
    try:
        xserver, display = gui_session.start_x_server(gui_session.SCREEN)
        log("instance %d: display %s, results in %s" % (options.instance, display, out))
        env = dict(os.environ, DISPLAY=display)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
            env.pop(name, None)
        inner = [gui_session.DBUS_RUN_SESSION, "--", PYTHON, os.path.abspath(__file__),
                 "--inner", "--work", work, "--out", out] + argv
        session = subprocess.Popen(inner, env=env, start_new_session=True)
        stopped = []
        signal.signal(signal.SIGTERM, lambda signum, frame: stopped.append(signum))
        while session.poll() is None and not stopped:
            time.sleep(0.5)
        # Told to end: the inner stage ends the workbench and reports on the way out.
        gui_session.stop(session, grace=60.0)
        status = session.returncode
    except gui_session.StepFailed as failure:
        log("failed: %s" % failure)
    finally:
        gui_session.stop(xserver)
        shutil.rmtree(work, ignore_errors=True)
        # The workbench's per-user directory in the system's temporary directory, and the ones
        # it makes in its place (see tests/support/own_temp.sh).
        for entry in os.listdir("/tmp"):
            if entry.startswith("kitlongday_%d_" % options.instance):
                shutil.rmtree(os.path.join("/tmp", entry), ignore_errors=True)
    return status


def without(argv, names):
    """argv without the options `names` and their values."""
    kept = []
    skip = False
    for argument in argv:
        if skip:
            skip = False
            continue
        name = argument.split("=", 1)[0]
        if name in names:
            skip = "=" not in argument
            continue
        kept.append(argument)
    return kept


def print_summary(results):
    log("")
    log("long day: %d run(s) side by side" % len(results))
    total = 0
    clean = True
    for result in results:
        rows = result["rows"]
        total += len(rows)
        clean = clean and result["outcome"] == "clean" and len(rows) == result["asked"]
        log("run %d: %d of %d cycles, %s" % (result["instance"], len(rows), result["asked"],
                                             result["outcome"]))
        if rows:
            log("  memory %.1f MiB after cycle 1, %.1f after cycle %d (highest %.1f)"
                % (rows[0]["rss"], rows[-1]["rss"], rows[-1]["cycle"],
                   max(row["rss"] for row in rows)))
            log("  descriptors %d..%d, threads %d..%d, servers after a cycle %d..%d"
                % (min(row["fds"] for row in rows), max(row["fds"] for row in rows),
                   min(row["threads"] for row in rows), max(row["threads"] for row in rows),
                   min(row["servers"] for row in rows), max(row["servers"] for row in rows)))
            dropped = [row["cycle"] for row in rows if row.get("dropped")]
            log("  no binding shown after the build's refresh in %d cycle(s)%s"
                % (len(dropped), (": " + " ".join(map(str, dropped[:20]))) if dropped else ""))
            worst = max(rows, key=lambda row: row["pause"])
            seconds = sorted(row["seconds"] for row in rows)
            log("  longest pause %.3f s (cycle %d); cycle time median %.1f s, longest %.1f s"
                % (worst["pause"], worst["cycle"], seconds[len(seconds) // 2], seconds[-1]))
        if result["detail"]:
            log("  " + result["detail"].replace("\n", "\n  "))
    log("cycles in all: %d; %s" % (total, "all clean" if clean else "NOT all clean"))
    return 0 if clean else 1


def main():
    argv = sys.argv[1:]
    options = parse_arguments(argv)
    if options.probe_pid is not None:
        return probe(options.probe_pid)
    if options.inner:
        return Run(options).run()
    if options.out is None:
        options.out = os.path.abspath(time.strftime("long-day-%Y%m%d-%H%M%S"))
    options.out = os.path.abspath(options.out)
    os.makedirs(options.out, exist_ok=True)
    passed = without(argv, ("--instances", "--first-instance", "--instance", "--out"))
    if options.instance is not None:
        return run_instance(options, passed + ["--instance", str(options.instance)])
    indices = range(options.first_instance, options.first_instance + options.instances)
    children = []
    # Ended from outside, the runs end theirs and report what they did.
    signal.signal(signal.SIGTERM, lambda signum, frame: [child.send_signal(signal.SIGTERM)
                                                         for child in children])
    for index in indices:
        children.append(subprocess.Popen(
            [PYTHON, os.path.abspath(__file__), "--instance", str(index), "--out",
             options.out] + passed))
        # Their first starts apart: each builds its runtime cache cold.
        time.sleep(5)
    for child in children:
        while child.poll() is None:
            time.sleep(1)
    results = []
    for index in indices:
        path = os.path.join(options.out, "instance-%d" % index, "result.json")
        if os.path.exists(path):
            with open(path) as stream:
                results.append(json.load(stream))
        else:
            results.append(dict(instance=index, cycles=0, asked=options.cycles,
                                outcome="no result", detail="", rows=[]))
    return print_summary(results)


if __name__ == "__main__":
    sys.exit(main())
