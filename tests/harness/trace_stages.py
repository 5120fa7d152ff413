"""The start-up trace's stage names (trace/StartupTrace.h), written once for everything that reads
a trace: the tests of the programs' traces and the launch benchmark's tables (bench/launch). The
programs write each name as the literal of a trace::Mark where they pass the stage;
tests/trace/test_stage_names.py holds the sources and this table to the same names.

    from harness import trace_stages as stage
    stage.DIALOG_INIT_BEGINS                      # "dialog init begins"
"""
from __future__ import annotations

# Every program of ours: the process's creation, its application object, its entry and its end.
PROCESS_CREATED = "process created"
APPLICATION_OBJECT_CONSTRUCTED = "application object constructed"
ENTRY = "entry"
ENDED_BY_AN_EXCEPTION = "ended by an exception"
PEAK_WORKING_SET = "peak working set"  # detail: the bytes
MAIN_RETURNS = "main returns"

# A program's dialog object and its initialisation (the scanner's, the launcher's, the benchmark's).
DIALOG_OBJECT_CONSTRUCTED = "dialog object constructed"
DIALOG_INIT_BEGINS = "dialog init begins"
DIALOG_INIT_ENDS = "dialog init ends"
DIALOG_ENDED = "dialog ended"
FIRST_PAINT_BEGINS = "first paint begins"
FIRST_PAINT_ENDS = "first paint ends"

# The launcher.
SHELL_REQUEST_BEGINS = "shell request begins"
SHELL_REQUEST_RETURNED = "shell request returned"
DIALOG_NOT_CREATED = "dialog not created"  # detail: the error

# The scanner's start-up, up to its dialog.
INSTANCE_MUTEX_TAKEN = "instance mutex taken"
INSTANCE_MUTEX_HELD_BY_ANOTHER = "instance mutex's name held by another, not a scanner"
COMMON_CONTROLS_READY = "common controls ready"
DRIVER_ATTEMPT_FAILED = "driver attempt failed"
DRIVER_FILE_REFUSED = "driver file refused"
DRIVER_SERVICE_NOT_OURS = "driver service not ours"
DRIVER_COPY_NOT_WRITTEN = "driver copy not written"
DRIVER_OPEN = "driver open"

# The scanner's dialog initialisation: skin, chipset probe, ports, verdict and animation.
CONTROLS_BOUND = "controls bound"
MENU_ICON_AND_TITLE_SET = "menu, icon and title set"
SKIN_LOADED = "skin loaded"
OUTLINE_BUILT = "outline built"  # detail: 1, then 2
CLOSE_BUTTON_SKINNED = "close button skinned"
REGISTER_READ = "register read"  # detail: address:offset, "0xFB:0x00"
AUTOSTART_VALUE_REMOVED = "autostart value removed"
PORT_LINES_STYLED = "port lines styled"
PORTS_PLACED_AND_SHOWN = "ports placed and shown"
VERDICT_SHOWN = "verdict shown"
ANIMATION_RESOURCE_COPIED = "animation resource copied"
FRAME_DECODED = "frame decoded"
ANIMATION_LOADED = "animation loaded"
ANIMATION_STARTED = "animation started"
# The animation's playback thread, at its own pace: detail the frame's index.
FRAME_SHOWN = "frame shown"

# Every name above: what the programs write.
PROGRAM_STAGES = frozenset(value for name, value in dict(globals()).items() if name.isupper())

# What the launch benchmark sees from outside and writes into the same trace ("bench" or "X" in
# the program's field).
LAUNCHER_STARTED = "launcher started"
WINDOW_MAPPED = "window mapped"
SCANNER_GONE = "scanner gone"
