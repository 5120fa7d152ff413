# Sourced by ./dev and the test scripts: the project's Wine prefixes, one per Windows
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
