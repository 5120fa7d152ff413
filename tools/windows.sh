# Sourced by ./dev and tools/bin/wine (sh), and read by tests/harness/wine.py: the project's Wine
# prefixes, one per Windows configuration, all under the build tree, and how Wine runs in them.
#   units  64-bit Windows for the x86_64 builds of the Windows unit tests
#   win32  32-bit Windows: the shipped 32-bit programs with the i686 driver
#   wow64  64-bit Windows: the shipped 32-bit programs under WOW64 with the x64 driver
: "${CORVANA_BUILD_DIR:?}"

# One line a configuration: its name, its prefix's folder under the build tree, its WINEARCH.
windows_configurations="units wineprefix win64
win32 wine-win32 win32
wow64 wine-wow64 win64"
# No Mono or Gecko installer when a prefix is made, no menu entries or file associations for the
# host's desktop.
wine_dll_overrides="mscoree,mshtml=;winemenubuilder.exe=d"

# windows_field CONFIG N: field N of the configuration's line; fails for an unknown one.
windows_field() {
  printf '%s\n' "$windows_configurations" | awk -v name="$1" -v n="$2" '$1 == name { print $n; found = 1 } END { exit !found }'
}

windows_prefix() {
  local folder
  folder=$(windows_field "$1" 2) || { echo "unknown Windows configuration '$1'" >&2; return 1; }
  echo "$CORVANA_BUILD_DIR/$folder"
}

windows_arch() { windows_field "$1" 3; }

# use_windows CONFIG: later Wine commands of this shell run in that configuration's prefix.
use_windows() {
  local prefix
  prefix=$(windows_prefix "$1") || return 1
  export CORVANA_WINDOWS=$1 WINEPREFIX=$prefix WINEARCH=$(windows_arch "$1")
}

# windows_display CONFIG: the configuration's own display where `./dev test` gave it one
# (CORVANA_DISPLAY_CONFIG), else nothing. Read by tools/bin/wine under sh, hence no ${!name}.
windows_display() {
  windows_prefix "$1" >/dev/null || return 1
  eval "echo \"\${CORVANA_DISPLAY_$1:-}\""
}
