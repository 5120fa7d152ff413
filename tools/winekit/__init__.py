"""The project's Wine toolkit: its Windows configurations (windows.tsv, the one table, which
tools/bin/wine reads too), a configuration's prefix and the programs run in it (windows.py), the
displays and prefixes of one ./dev command and their end (session.py), and ./dev's Wine side
(dev.py, run as `python3 tools/winekit COMMAND`). Imported as `from tools.winekit import Windows`
with the sources' root on the module path (tests/pytest.ini; the scripts put it there)."""
from .windows import CONFIGURATIONS, DLL_OVERRIDES, PINNED_FONTS, WINE, Finished, Windows, WineError

__all__ = ["CONFIGURATIONS", "DLL_OVERRIDES", "PINNED_FONTS", "WINE", "Finished", "Windows", "WineError"]
