"""python3 tools/winekit COMMAND [ARGUMENTS]: ./dev's Wine side (see dev.py)."""
import pathlib
import sys

if not __package__:
    # Run as a folder: the sources' root takes the place of this folder at the head of the module
    # path of this one process (never PYTHONPATH: see packaging/__init__.py).
    sys.path[0] = str(pathlib.Path(__file__).resolve().parents[2])

from tools.winekit.dev import main  # noqa: E402

sys.exit(main(sys.argv[1:]))
