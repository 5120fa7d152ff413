"""Polling for a state that comes by itself: a window, a process's end, a service's start.

    assert wait_until(30, lambda: agent("device").ok), "the driver does not run"
"""
from __future__ import annotations

import time


def wait_until(seconds: float, condition, interval: float = 0.1) -> bool:
    """Polls `condition` until it holds (True) or `seconds` have passed (False)."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(interval)
    return True
