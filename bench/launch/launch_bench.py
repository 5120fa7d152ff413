#!/usr/bin/env python3
"""Launch benchmark (not a test): how long the launcher takes to bring up the scanner, against an
empty dialog program of ours started the same way. Run it with `./dev bench [ROUNDS [TRACED]]`,
which provides the Wine prefix, a private display and the persistent wineserver.

Four installations, each started as a user starts it (`wine Pellory.exe` from another folder):
  scanner, affected machine      until the window titled "Corvana" is mapped
  empty dialog that stays        until its window (also titled "Corvana") is mapped
  scanner, machine needing none  until the launcher and the scanner processes are gone
  empty dialog that ends at once until the launcher and its process are gone
One warm-up round (it also installs the driver service), then ROUNDS rounds (default 7), the
four cases interleaved. Prints each case's times, their medians, the two ratios of medians, the
medians of the per-round differences and the fastest launches. Then TRACED more rounds (default
3) run with the programs' start-up trace (CORVANA_TRACE) and print, for each case, where the time
goes (breakdown.py), and where the scanner's extra time goes, stretch by stretch (gap.py).

Each launch waits until the machine is quiet; Wine's processes run on one processor, and a
hidden window keeps the desktop in use throughout (see below).

The watching itself takes no processor time while a case runs: the window's mapping is an X
event (map_watch.py, blocked in Xlib), the launcher is this process's child (a blocking wait),
and the scanner's end is read from /proc between sleeps, all without starting a process.

Environment: CORVANA_WINDOWS (the prefix, set by ./dev), CORVANA_WIN_TREE (the programs; the
x86_64 builds by default, which run without an emulator on any machine), BENCH_TITLE,
BENCH_VARIANTS, BENCH_CPU.
"""
from __future__ import annotations

import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]
from harness.install import stage_install  # noqa: E402
from harness.places import PROFILES  # noqa: E402
from packaging import identity  # noqa: E402
from tools.winekit import Windows  # noqa: E402


SCANNER = r"[\\/]Corvana\.exe"
# A case's launch ends within this, or the launch counts as failed.
LAUNCH_LIMIT_S = 30


class LaunchFailed(Exception):
    pass


def say(message: str) -> None:
    print(f"bench: {message}", file=sys.stderr, flush=True)


def now_us() -> int:
    """Microseconds since the epoch, the trace's clock."""
    return time.time_ns() // 1000


def gone(pid: int) -> bool:
    """The process has ended (no entry, or a zombie nobody has reaped yet)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
            return stat.read().rpartition(")")[2].split()[0] == "Z"
    except OSError:
        return True


def cpu_ticks() -> tuple[int, int]:
    """(busy, idle) ticks of all processors so far."""
    with open("/proc/stat", encoding="ascii") as stat:
        user, nice, system, idle, iowait, irq, softirq, steal = map(int, stat.readline().split()[1:9])
    return user + nice + system + irq + softirq + steal, idle + iowait


def settle() -> None:
    """Waits until the machine is quiet, so that no case pays for the end of the one before it (a
    process's end goes on in the Wine server, the session's processes and the X server after the
    process itself is gone): until the processors were busy for at most one tick in 100 ms, for
    at most 3 s."""
    for _ in range(30):
        busy_before, idle_before = cpu_ticks()
        time.sleep(0.1)
        busy_after, idle_after = cpu_ticks()
        if busy_after - busy_before <= 1 and idle_after - idle_before >= 5:
            return
    say("the machine did not settle within 3 s; timing this launch all the same")


def event(trace: pathlib.Path | None, who: str, stage: str, when: int, detail: str = "") -> None:
    """One line in the trace's format, for what the benchmark saw itself."""
    if trace is not None:
        with open(trace, "a", encoding="utf-8") as f:
            f.write(f"{when}\t0\t{who}\t{stage}" + (f"\t{detail}" if detail else "") + "\n")


def number(value: float) -> str:
    """A time in ms as the tables show it: whole numbers without a fraction."""
    return f"{value:g}"


class Bench:
    def __init__(self, windows: Windows, win_tree: pathlib.Path, work: pathlib.Path, variants: list[str]):
        self.windows = windows
        self.win_tree = win_tree
        self.work = work
        # Everything Wine runs for the launches shares one processor (BENCH_CPU, a taskset list;
        # "all" for no pinning): the Wine server, the session's processes and the programs
        # started. Spread over two processors of a virtual machine, every request to the Wine
        # server may have to wake the other processor, which costs more than the request itself:
        # the same empty dialog then took from 90 to 300 ms to launch, and a step of a few server
        # requests was 1.5 to 10 times slower than on one processor. On one processor most
        # launches of a case lie within 10 % of its median.
        cpu = os.environ.get("BENCH_CPU") or str(len(os.sched_getaffinity(0)) - 1)
        self.on_cpu = [] if cpu == "all" else ["taskset", "-c", cpu]
        if self.on_cpu:
            for pid in windows.pids(r"wineserver|\.exe"):
                subprocess.run(["taskset", "-a", "-p", "-c", cpu, str(pid)], capture_output=True, check=False)
        self.installs = {"scanner": work / "scanner", "empty": work / "empty", "empty-ends": work / "empty-ends"}
        for name in self.installs:
            stage_install(work / name, win_tree)
        shutil.copyfile(win_tree / "bench" / "bench-empty-dialog.exe", work / "empty" / identity.SCANNER_PROGRAM)
        shutil.copyfile(
            win_tree / "bench" / "bench-empty-dialog-ends.exe", work / "empty-ends" / identity.SCANNER_PROGRAM
        )
        # BENCH_VARIANTS="NAME=FILE ..." adds other builds of the scanner (an earlier one, one
        # without a change) as two more cases each, NAME-window and NAME-gone, so that a change is
        # measured before and after in the same run.
        self.variants = []
        for variant in variants:
            name, _, program = variant.partition("=")
            self.installs[f"variant-{name}"] = stage_install(work / f"variant-{name}", win_tree)
            shutil.copyfile(program, work / f"variant-{name}" / identity.SCANNER_PROGRAM)
            self.variants.append(name)
        self.elsewhere = work / "elsewhere"
        self.elsewhere.mkdir(parents=True, exist_ok=True)
        self.holder: subprocess.Popen | None = None
        self.launcher: subprocess.Popen | None = None

    def wine(self, *args, env: dict[str, str] | None = None, cwd=None) -> subprocess.Popen:
        """A Windows program on the benchmark's processor, its output dropped."""
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return subprocess.Popen([*self.on_cpu, *Windows.command(*args)], env=self.windows.env(env), cwd=cwd, **quiet)

    def hold_desktop(self) -> None:
        """The desktop stays in use from here to the end (see DesktopHolder.cpp): without it, Wine
        would end and restart its desktop process between launches, as a launch happened to come
        more or less than a second after the one before."""
        self.holder = self.wine(self.win_tree / "bench" / "bench-desktop-holder.exe")

    def load_machine(self, profile: str) -> None:
        machine = self.windows.win_path((PROFILES / profile).resolve())
        loaded = self.windows.run(self.win_tree / "driver" / "vornak-sim.exe", "load", machine)
        if loaded.code != 0:
            raise LaunchFailed(f"the machine {profile} does not load: {loaded.out.strip()} {loaded.err.strip()}")

    def scanner_pids(self) -> list[int]:
        return self.windows.pids(SCANNER)

    def wait_for_scanner_exit(self, seconds: float) -> bool:
        deadline = time.monotonic() + seconds
        while self.scanner_pids():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.2)
        return True

    def kill_scanners(self) -> None:
        for pid in self.scanner_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def end_scanners(self) -> None:
        """Ends every scanner of this prefix: asks its window to close, then ends what is left."""
        if self.scanner_pids():
            self.windows.run(self.win_tree / "tools" / "corvana-inspect.exe", "close")
            self.wait_for_scanner_exit(5)
        self.kill_scanners()
        self.wait_for_scanner_exit(5)

    def end(self) -> None:
        self.end_scanners()
        end_process(self.holder)

    def measure(self, install: pathlib.Path, until: str, trace: pathlib.Path | None) -> int:
        """Starts the launcher and gives the milliseconds until UNTIL holds: "window" (the window
        is mapped) or "gone" (the launcher and the scanner have ended). With a trace file, the
        programs write their start-up trace to it and the events seen from here are added."""
        self.end_scanners()
        if trace is not None:
            trace.write_text("")
        watch = self.launcher = None
        try:
            if until == "window":
                # Ends by itself after the time limit, and with it the wait for its line.
                watch = subprocess.Popen(
                    [sys.executable, str(HERE / "map_watch.py"), identity.PRODUCT_NAME, str(LAUNCH_LIMIT_S)],
                    stdout=subprocess.PIPE,
                    text=True,
                )
                if watch.stdout.readline().strip() != "ready":
                    raise LaunchFailed("the window watch did not start")
            start, end = self.launch(install, watch, trace)
            status = self.launcher.wait()
        finally:
            end_process(watch)
            end_process(self.launcher)
        # The empty dialog has no verdict line by which the inspector finds a window to close: it
        # is ended by its process id rather than after the inspector's time-out.
        if install == self.installs["empty"]:
            self.kill_scanners()
        self.end_scanners()
        own_trace = install / "start.trace"
        if trace is not None and own_trace.is_file():
            with open(trace, "ab") as f:
                f.write(own_trace.read_bytes())
            own_trace.unlink()
        elapsed = (end - start + 500) // 1000
        # A launcher that Wine could not run ends at once, and its time says nothing of a launch.
        if status != 0:
            raise LaunchFailed(f"the launcher of {install} ended with exit {status} after {elapsed} ms")
        return elapsed

    def launch(self, install: pathlib.Path, watch: subprocess.Popen | None, trace: pathlib.Path | None):
        """Starts the launcher once the machine is quiet and waits for the case's end; gives the
        start and the end (us)."""
        # The programs run elevated and write their trace only into their own folder; it is added
        # to the case's trace once the run is over.
        extra = None
        if trace is not None:
            (install / "start.trace").unlink(missing_ok=True)
            extra = {"CORVANA_TRACE": self.windows.win_path(install / "start.trace")}
        settle()
        start = now_us()
        launcher = self.launcher = self.wine(install / identity.LAUNCHER_PROGRAM, env=extra, cwd=self.elsewhere)
        event(trace, "bench", "launcher started", start)
        if watch is not None:
            line = watch.stdout.readline()
            if not line.strip().isdigit():
                raise LaunchFailed(f"no window from {install}")
            end = int(line)
            event(trace, "X", "window mapped", end)
            launcher.wait()
            # The peak working set so far (Wine reports VmHWM as the peak working set), for the
            # empty dialog too, which is closed from outside and writes no trace at its end.
            if trace is not None:
                for pid in self.scanner_pids():
                    peak = peak_working_set(pid)
                    if peak is not None:
                        event(trace, "Corvana@mapped", "peak working set", end, str(peak))
        else:
            launcher.wait()
            end = now_us()
            event(trace, "bench", "launcher gone", end)
            # The launcher's shell request returns once the scanner's process exists.
            for pid in self.scanner_pids():
                while not gone(pid):
                    end = now_us()
                    if end - start >= LAUNCH_LIMIT_S * 1_000_000:
                        raise LaunchFailed(f"{install} did not end")
                    time.sleep(0.002)
            end = now_us()
            event(trace, "bench", "scanner gone", end)
        return start, end

    def cases(self) -> list[str]:
        names = ["scanner-window", "empty-window", "scanner-gone", "empty-gone"]
        for name in self.variants:
            names += [f"{name}-window", f"{name}-gone"]
        return names

    def run_case(self, case: str, trace: pathlib.Path | None) -> int:
        install, _, until = case.rpartition("-")
        if install in ("scanner", *self.variants):
            self.load_machine("affected-disk-port3.txt" if until == "window" else "other-chipset.txt")
        folder = {"empty": "empty" if until == "window" else "empty-ends", "scanner": "scanner"}.get(
            install, f"variant-{install}"
        )
        return self.measure(self.installs[folder], until, trace)

    def timed(self, case: str, trace: pathlib.Path | None = None) -> int:
        """run_case, launched again when it failed, three times at most."""
        for _ in range(3):
            try:
                return self.run_case(case, trace)
            except LaunchFailed as failure:
                say(str(failure))
        raise SystemExit(f"bench: {case} failed three times")


def end_process(process: subprocess.Popen | None) -> None:
    if process is not None and process.poll() is None:
        process.kill()
        process.wait()


def peak_working_set(pid: int) -> int | None:
    try:
        with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError):
        pass
    return None


def compare(name: str, times: dict[str, list[int]], case: str, base: str) -> str:
    """The ratio of medians, the median of the per-round differences (the cases of one round run
    back to back, so this cancels what drifts from round to round: other load, the page cache),
    and the fastest launches (delays from outside only ever add, so the fastest launch is the one
    least disturbed)."""
    ratio = statistics.median(times[case]) / statistics.median(times[base])
    paired = statistics.median(a - b for a, b in zip(times[case], times[base]))
    return (
        f"{f'ratio {name}, {case} / {base}:':<58} {ratio:.2f}   (per-round difference {number(paired)} ms; "
        f"fastest {min(times[case])} / {min(times[base])} ms)"
    )


def report(title: str, times: dict[str, list[int]], variants: list[str]) -> None:
    print(f"bench: {title}")
    print(f"{'case':<16} {'median':>8}   times (ms)")
    for case, values in times.items():
        print(f"{case:<16} {number(statistics.median(values)):>8}   {' '.join(map(str, values))}")
    print(compare("launch-to-window", times, "scanner-window", "empty-window"))
    print(compare("launch-to-gone (no check needed)", times, "scanner-gone", "empty-gone"))
    for name in variants:
        print(compare("launch-to-window", times, f"{name}-window", "empty-window"))
        print(compare("launch-to-gone", times, f"{name}-gone", "empty-gone"))
        print(compare("launch-to-window", times, "scanner-window", f"{name}-window"))
        print(compare("launch-to-gone", times, "scanner-gone", f"{name}-gone"))


def where_the_time_goes(cases: list[str], variants: list[str], traces: pathlib.Path) -> None:
    python = [sys.executable]
    for case in cases:
        print(flush=True)
        subprocess.run([*python, str(HERE / "breakdown.py"), case, *map(str, sorted(traces.glob(f"{case}-*.trace")))])
    # Where the scanner's extra time goes, stretch by stretch; for a variant, against the scanner.
    pairs = [("scanner-window", "empty-window"), ("scanner-gone", "empty-gone")]
    for name in variants:
        pairs += [(f"{name}-window", "scanner-window"), (f"{name}-gone", "scanner-gone")]
    for case, base in pairs:
        print(flush=True)
        subprocess.run([*python, str(HERE / "gap.py"), case, base, str(traces)])


def main(argv: list[str]) -> int:
    config, build = os.environ.get("CORVANA_WINDOWS"), os.environ.get("CORVANA_BUILD_DIR")
    if not (config and build and os.environ.get("DISPLAY")):
        raise SystemExit("bench: run through ./dev bench, which provides the prefix and a display")
    rounds = int(argv[0]) if argv else 7
    traced_rounds = int(argv[1]) if len(argv) > 1 else 3
    windows = Windows(config, pathlib.Path(build))
    win_tree = pathlib.Path(os.environ.get("CORVANA_WIN_TREE") or pathlib.Path(build) / "win64")
    title = os.environ.get("BENCH_TITLE", "x86_64 builds on 64-bit Windows")
    work = pathlib.Path(build) / "bench" / f"launch-{win_tree.name}"
    shutil.rmtree(work, ignore_errors=True)
    (work / "traces").mkdir(parents=True)

    bench = Bench(windows, win_tree, work, os.environ.get("BENCH_VARIANTS", "").split())
    try:
        bench.hold_desktop()
        cases = bench.cases()
        print(f"bench: {title} ({windows.prefix})", flush=True)
        print("bench: warm-up round", flush=True)
        for case in cases:
            bench.timed(case)
        times: dict[str, list[int]] = {case: [] for case in cases}
        for round_number in range(1, rounds + 1):
            for case in cases:
                times[case].append(bench.timed(case))
            print(f"bench: round {round_number} done", flush=True)
        if rounds > 0:
            report(title, times, bench.variants)
        for round_number in range(1, traced_rounds + 1):
            for case in cases:
                bench.timed(case, work / "traces" / f"{case}-{round_number}.trace")
            print(f"bench: traced round {round_number} done", flush=True)
        if traced_rounds > 0:
            where_the_time_goes(cases, bench.variants, work / "traces")
    finally:
        bench.end()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
