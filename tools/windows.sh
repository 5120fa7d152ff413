# Sourced by ./dev and tools/bin/wine (sh): the project's Wine prefixes, one per Windows
# configuration, all under the build tree.
#   units  64-bit Windows for the x86_64 builds of the Windows unit tests
#   win32  32-bit Windows: the shipped 32-bit programs with the i686 driver
#   wow64  64-bit Windows: the shipped 32-bit programs under WOW64 with the x64 driver
: "${CORVANA_BUILD_DIR:?}"

windows_prefix() {
  case $1 in
    units) echo "$CORVANA_BUILD_DIR/wineprefix" ;;
    win32) echo "$CORVANA_BUILD_DIR/wine-win32" ;;
    wow64) echo "$CORVANA_BUILD_DIR/wine-wow64" ;;
    *) echo "unknown Windows configuration '$1'" >&2; return 1 ;;
  esac
}

windows_arch() { if [ "$1" = win32 ]; then echo win32; else echo win64; fi; }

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
