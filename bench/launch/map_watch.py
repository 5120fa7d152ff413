#!/usr/bin/env python3
"""Waits, without polling, until a top-level X window with the given name is mapped, and prints
the wall-clock time of that moment in microseconds since the epoch (the clock of the programs'
start-up trace). Prints "ready" once it listens, so that the caller starts what it times only
after that. Ends by SIGALRM after the time-out. With MAP_WATCH_VERBOSE=1 every mapping is
printed on standard error.

    map_watch.py NAME [TIMEOUT_S]
"""
import ctypes
import os
import signal
import sys
import time

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("event", ctypes.c_ulong),
        ("window", ctypes.c_ulong),
        ("override_redirect", ctypes.c_int),
    ]


# A window may be gone again before its name is read; that error is no reason to stop watching.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda display, error: 0)


class AnyEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", MapEvent), ("pad", ctypes.c_long * 24)]


def main():
    name = sys.argv[1].encode()
    verbose = os.environ.get("MAP_WATCH_VERBOSE") == "1"
    # The default action ends the process even while it waits inside Xlib, where a Python
    # handler would never run.
    signal.signal(signal.SIGALRM, signal.SIG_DFL)
    signal.alarm(int(sys.argv[2]) if len(sys.argv) > 2 else 30)
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(AnyEvent)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XSetErrorHandler.argtypes = [ERROR_HANDLER]
    x.XSetErrorHandler(ignore_errors)
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("map_watch: no X display")
    x.XSelectInput(display, x.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
    x.XSync(display, 0)
    print("ready", flush=True)
    event = AnyEvent()
    while True:
        x.XNextEvent(display, ctypes.byref(event))
        if event.type != MAP_NOTIFY:
            continue
        mapped_at = time.time_ns() // 1000
        title = ctypes.c_char_p()
        if verbose:
            x.XFetchName(display, event.map.window, ctypes.byref(title))
            print(f"mapped {event.map.window:#x} {title.value!r} at {mapped_at}", file=sys.stderr, flush=True)
        if x.XFetchName(display, event.map.window, ctypes.byref(title)) and title.value == name:
            print(mapped_at, flush=True)
            return


main()
