#!/usr/bin/env bash
# Signs one file in place with an Authenticode SHA-256 signature (a PE image or a cabinet) and
# checks the result: the signature verifies against the given roots and, for a PE image, the
# header checksum is the image's. The release build calls it for every file it signs, NSIS calls
# it for the installer and the uninstaller it writes.
#   sign-file.sh FILE
# From the environment:
#   CORVANA_SIGN_CERT           the PKCS#12 file with the signing key and certificate (chain)
#   CORVANA_SIGN_PASSWORD_FILE  the file holding its password (never the password itself)
#   CORVANA_SIGN_CA             the root certificates the signature must verify against
#   CORVANA_SIGN_TIMESTAMP      optional: an RFC 3161 timestamp server's URL
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() { printf 'sign: %s\n' "$*" >&2; exit 1; }

file=${1:?usage: sign-file.sh FILE}
: "${CORVANA_SIGN_CERT:?no signing certificate}" "${CORVANA_SIGN_PASSWORD_FILE:?no password file}"
: "${CORVANA_SIGN_CA:?no root certificates to verify against}"
[ -f "$file" ] || fail "no file $file"

is_pe() { [ "$(head -c 2 "$1")" = MZ ]; }

# The signed file is written beside the original and then takes its place.
signed=$(mktemp "$file.signing.XXXXXX")
log=$(mktemp)
trap 'rm -f "$signed" "$log"' EXIT
args=(sign -pkcs12 "$CORVANA_SIGN_CERT" -readpass "$CORVANA_SIGN_PASSWORD_FILE" -h sha256 -n Corvana)
[ -z "${CORVANA_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$CORVANA_SIGN_TIMESTAMP")
rm -f "$signed"
if ! osslsigncode "${args[@]}" -in "$file" -out "$signed" >"$log" 2>&1; then
  sed 's/^/  /' "$log" >&2
  fail "signing $file failed"
fi

if ! osslsigncode verify -CAfile "$CORVANA_SIGN_CA" -TSA-CAfile "$CORVANA_SIGN_CA" -in "$signed" >"$log" 2>&1; then
  sed 's/^/  /' "$log" >&2
  fail "the signature of $file does not verify"
fi
if is_pe "$signed"; then
  python3 "$here/pe_image.py" checksum "$signed" >"$log" 2>&1 || { cat "$log" >&2; fail "$file: wrong PE checksum after signing"; }
fi
mv -f "$signed" "$file"
