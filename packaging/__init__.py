"""The release's scripts: one package, run as `tools/packaging MODULE [ARGS]` (`tools/packaging dist
--help`) and imported by the tests as `from packaging import dist`.

Its name is also that of Debian's python3-packaging, which pytest, black and ansible import. The
sources' root therefore comes first on the module path only inside our own processes (the
wrapper, pytest through tests/pytest.ini), and never through PYTHONPATH: a program the release
runs, such as ansible-galaxy, would import this package in place of the one it needs. Nothing
here imports Debian's module.
"""
