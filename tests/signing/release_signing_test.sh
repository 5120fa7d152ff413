#!/usr/bin/env bash
# What packaging/dist.sh makes of the shipped tree with and without a signing certificate, with a
# throwaway test certificate, for the drivers' signing submission and with drivers that came back
# signed. Identities are made at test time; nothing needs the network.
#   release_signing_test.sh SOURCE_ROOT SHIPPED_TREE WORK_DIR
set -uo pipefail
root=$1 tree=$2 work=$3
export CORVANA_ROOT=$root
source "$root/tests/signing/lib.sh"
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if eval "$2"; then echo "ok: $1"; else fail "$1"; fi; }

version=$(cat "$tree/release-version.txt")
dist() { bash "$root/packaging/dist.sh" --tree "$tree" "$@"; }
pe_files_of() {   # every PE file a release ships: the folder's, the zip's and the installer
  local out=$1 name=$2
  rm -rf "$out/unzipped"
  unzip -q "$out/$name.zip" -d "$out/unzipped"
  printf '%s\n' "$out/$name"/*.exe "$out/$name"/*.sys "$out/unzipped/$name"/*.exe "$out/unzipped/$name"/*.sys \
    "$out/$name-setup.exe"
}

make_identity "$work/publisher" "Corvana Publisher"
make_identity "$work/stranger" "Someone Else"
publisher=(--cert "$work/publisher/signing.p12" --password-file "$work/publisher/password")

echo "--- signed with a certificate"
out=$work/signed
if dist --out "$out" "${publisher[@]}" >"$work/signed.log" 2>&1; then
  name=Corvana-$version
  check "the signed release keeps the plain name" '[ -d "$out/$name" ] && [ -f "$out/$name-setup.exe" ] && [ -f "$out/$name.zip" ]'
  count=0
  for f in $(pe_files_of "$out" "$name"); do
    count=$((count + 1))
    check "${f#"$out"/} verifies against the publisher's root" 'signature_verifies "$f" "$work/publisher/root.pem"'
    check "${f#"$out"/} does not verify against another root" '! signature_verifies "$f" "$work/stranger/root.pem"'
    check "${f#"$out"/} keeps a valid PE checksum" 'checksum_valid "$f"'
  done
  check "eleven PE files were checked (5 in the folder, 5 in the zip, the installer)" '[ "$count" -eq 11 ]'
  for f in Corvana.exe Pellory.exe corvana-check.exe Vornak.sys Vornak_X64.sys; do
    with_code_byte_changed "$out/$name/$f" "$work/changed-$f"
    check "$f with one byte of code changed no longer verifies" '! signature_verifies "$work/changed-$f" "$work/publisher/root.pem"'
    check "$f with one byte of code changed has a wrong PE checksum" '! checksum_valid "$work/changed-$f"'
  done
  check "no unsigned warning" '! grep -q "is not signed" "$work/signed.log"'
  check "a warning that the drivers still need Microsoft's signature" 'grep -q "carry only the publisher'"'"'s signature" "$work/signed.log"'
else
  fail "dist.sh with a certificate failed:"; cat "$work/signed.log"
fi

echo "--- signed with a timestamp"
make_timestamp_authority "$work/tsa" "$work/publisher"
python3 "$root/tests/signing/timestamp_server.py" "$work/tsa" >"$work/tsa/port" &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null' EXIT
for _ in $(seq 50); do [ -s "$work/tsa/port" ] && break; sleep 0.1; done
url=http://127.0.0.1:$(cat "$work/tsa/port")
out=$work/timestamped
if dist --out "$out" "${publisher[@]}" --timestamp "$url" >"$work/timestamped.log" 2>&1; then
  name=Corvana-$version
  for f in "$out/$name"/*.exe "$out/$name"/*.sys "$out/$name-setup.exe"; do
    osslsigncode verify -CAfile "$work/publisher/root.pem" -TSA-CAfile "$work/publisher/root.pem" -in "$f" >"$work/ts-verify.log" 2>&1
    check "${f#"$out"/} carries a timestamp that verifies" 'grep -q "Timestamp Server Signature verification: ok" "$work/ts-verify.log"'
  done
  # The three programs, both drivers, the uninstaller and the installer.
  check "seven timestamps were asked for" '[ "$(grep -c . "$work/tsa/requests")" -eq 7 ]'
else
  fail "dist.sh with a timestamp server failed:"; cat "$work/timestamped.log"
fi
kill "$tsa_pid" 2>/dev/null; wait "$tsa_pid" 2>/dev/null
out=$work/no-timestamp
dist --out "$out" "${publisher[@]}" --timestamp "$url" >"$work/no-timestamp.log" 2>&1
rc=$?
check "a timestamp server that does not answer stops the release (exit $rc)" '[ "$rc" -ne 0 ] && [ -z "$(find "$out" -name "*.zip" 2>/dev/null)" ] && grep -q "signing .* failed" "$work/no-timestamp.log"'

echo "--- no certificate"
out=$work/unsigned
if dist --out "$out" >"$work/unsigned.out" 2>"$work/unsigned.err"; then
  name=Corvana-$version-unsigned
  check "the release is named unsigned" '[ -d "$out/$name" ] && [ -f "$out/$name-setup.exe" ] && [ -f "$out/$name.zip" ]'
  check "no release under the plain name" '[ ! -e "$out/Corvana-$version" ] && [ ! -e "$out/Corvana-$version-setup.exe" ]'
  for f in $(pe_files_of "$out" "$name"); do
    check "${f#"$out"/} carries no signature" '! osslsigncode extract-signature -in "$f" -out "$work/sig.der" >/dev/null 2>&1'
    rm -f "$work/sig.der"
  done
  check "the warning says 64-bit Windows refuses the driver" 'grep -q "64-bit Windows will refuse its driver" "$work/unsigned.err"'
  check "the warning says how to sign" 'grep -q -- "--cert FILE.p12 --password-file FILE" "$work/unsigned.err"'
else
  fail "dist.sh without a certificate failed:"; cat "$work/unsigned.err"
fi

echo "--- refused signing inputs"
wrong=$work/wrong-password
echo not-the-password >"$wrong"
# option list | the message that must name the fault
refusals=(
  "--cert $work/publisher/signing.p12 --password-file $wrong|cannot open $work/publisher/signing.p12"
  "--cert $work/publisher/signing.p12|--cert needs --password-file"
  "--cert $work/missing.p12 --password-file $wrong|no certificate file $work/missing.p12"
  "--test-signing --cert $work/publisher/signing.p12 --password-file $work/publisher/password|takes no --cert"
  "--signing-key x|unknown option '--signing-key'"
)
for entry in "${refusals[@]}"; do
  options=${entry%%|*} message=${entry#*|}
  out=$work/refused
  rm -rf "$out"
  # shellcheck disable=SC2086 # the options are words
  dist --out "$out" $options >"$work/refused.log" 2>&1
  rc=$?
  check "refused: $options (exit $rc)" '[ "$rc" -ne 0 ] && grep -qF -- "$message" "$work/refused.log" && [ -z "$(ls -A "$out" 2>/dev/null)" ]'
done

echo "--- test signing"
out=$work/testsigned
if dist --out "$out" --test-signing >"$work/testsigned.log" 2>&1; then
  name=Corvana-$version-testsigned
  check "the release is named test-signed" '[ -d "$out/$name" ] && [ -f "$out/$name-setup.exe" ]'
  check "the test root lies beside it" '[ -f "$out/$name-root.cer" ]'
  openssl x509 -inform DER -in "$out/$name-root.cer" -out "$work/test-root.pem" 2>/dev/null
  for f in $(pe_files_of "$out" "$name"); do
    check "${f#"$out"/} verifies against the test root" 'signature_verifies "$f" "$work/test-root.pem"'
  done
  text=$out/$name-lab-machine.txt
  check "the text names test-signing mode" 'grep -q "bcdedit /set testsigning on" "$text"'
  check "the text trusts that certificate" 'grep -q "certutil -addstore -f Root $name-root.cer" "$text"'
  check "no private key or key store is left anywhere" '! grep -rlq "PRIVATE KEY" "$out" "$work/testsigned.log" && [ -z "$(find "$out" -name "*.p12" -o -name "*.key" -o -name "*.pfx")" ]'
  check "the test root is not in the zip" '! unzip -Z1 "$out/$name.zip" | grep -qi "\.cer$"'
  first_root=$(sha256sum <"$out/$name-root.cer")
  dist --out "$out" --test-signing >/dev/null 2>&1
  check "every test-signed release gets a new root" '[ "$(sha256sum <"$out/$name-root.cer")" != "$first_root" ]'
else
  fail "dist.sh --test-signing failed:"; cat "$work/testsigned.log"
fi

echo "--- the drivers' signing submission"
out=$work/submission
cabinet=$out/Corvana-$version-driver-submission.cab
if dist --out "$out" --driver-submission "${publisher[@]}" >"$work/submission.log" 2>&1; then
  listed=$(gcab -t "$cabinet" | tr '\\' / | LC_ALL=C sort)
  expected=$(printf '%s\n' amd64/Vornak.inf amd64/Vornak_X64.sys x86/Vornak.inf x86/Vornak.sys | LC_ALL=C sort)
  check "the cabinet holds a folder per architecture with its driver and INF" '[ "$listed" = "$expected" ]'
  check "the cabinet's signature verifies" 'signature_verifies "$cabinet" "$work/publisher/root.pem"'
  check "no release is built for a submission" '[ -z "$(find "$out" -name "*.zip" -o -name "*-setup.exe")" ]'
  mkdir -p "$work/cab" && gcab -x -C "$work/cab" "$cabinet" >/dev/null
  check "its x86 driver is the one built" 'cmp -s "$work/cab/x86/Vornak.sys" "$tree/driver/hw/Vornak.sys"'
  check "its x64 driver is the one built" 'cmp -s "$work/cab/amd64/Vornak_X64.sys" "$tree/driver/hw/Vornak_X64.sys"'
  service=$(sed -n 's/.*VORNAK_SERVICE_NAME L"\(.*\)".*/\1/p' "$root/driver/VornakIoctl.h")
  for arch in x86 amd64; do
    inf=$(tr -d '\r' <"$work/cab/$arch/Vornak.inf")
    [ "$arch" = x86 ] && file=Vornak.sys decoration=NTx86 || { file=Vornak_X64.sys decoration=NTamd64; }
    check "$arch INF: adds the loader's service" 'grep -qx "AddService = $service,,Vornak.Service" <<<"$inf"'
    check "$arch INF: under the loader's display name" 'grep -qx "ServiceDisplayName = \"$service\"" <<<"$inf"'
    check "$arch INF: a kernel driver, demand start" 'grep -q "^ServiceType *= 1 " <<<"$inf" && grep -q "^StartType *= 3 " <<<"$inf"'
    check "$arch INF: installs its own file" 'grep -qx "ServiceBinary = %12%\\\\$file" <<<"$inf" && grep -qx "$file = 1" <<<"$inf"'
    check "$arch INF: its own architecture's install section" 'grep -qx "\[DefaultInstall.$decoration\]" <<<"$inf"'
    check "$arch INF: the release version" 'grep -q "^DriverVer *= [0-9/]*,$version.0$" <<<"$inf"'
  done
else
  fail "dist.sh --driver-submission failed:"; cat "$work/submission.log"
fi
rm -rf "$out"
if dist --out "$out" --driver-submission >"$work/submission-unsigned.log" 2>&1; then
  check "without a certificate the cabinet is built unsigned" '[ -f "$cabinet" ] && ! signature_verifies "$cabinet" "$work/publisher/root.pem"'
  check "and the warning says so" 'grep -q "the cabinet is not signed" "$work/submission-unsigned.log"'
else
  fail "dist.sh --driver-submission without a certificate failed:"; cat "$work/submission-unsigned.log"
fi

echo "--- drivers that came back signed"
# Microsoft's part, played by another identity: our drivers, signed by it.
make_identity "$work/hardware-signer" "Hardware Signer"
back=$work/back
mkdir -p "$back/amd64" "$back/x86"
sign_as() {   # sign_as IDENTITY IN OUT
  osslsigncode sign -pkcs12 "$work/$1/signing.p12" -readpass "$work/$1/password" -h sha256 -in "$2" -out "$3" >/dev/null
}
sign_as hardware-signer "$tree/driver/hw/Vornak_X64.sys" "$back/amd64/Vornak_X64.sys"
sign_as hardware-signer "$tree/driver/hw/Vornak.sys" "$back/x86/Vornak.sys"
out=$work/with-signed-drivers
if dist --out "$out" "${publisher[@]}" --signed-drivers "$back" --drivers-ca "$work/hardware-signer/root.pem" >"$work/back.log" 2>&1; then
  name=Corvana-$version
  check "the release ships the x64 driver as it came back" 'cmp -s "$back/amd64/Vornak_X64.sys" "$out/$name/Vornak_X64.sys"'
  check "and the x86 driver as it came back" 'cmp -s "$back/x86/Vornak.sys" "$out/$name/Vornak.sys"'
  check "whose signature is the hardware signer's, not re-signed" 'signature_verifies "$out/$name/Vornak_X64.sys" "$work/hardware-signer/root.pem" && ! signature_verifies "$out/$name/Vornak_X64.sys" "$work/publisher/root.pem"'
  check "the programs are the publisher's" 'signature_verifies "$out/$name/Corvana.exe" "$work/publisher/root.pem"'
  check "no driver warning" '! grep -q WARNING "$work/back.log"'
else
  fail "dist.sh --signed-drivers failed:"; cat "$work/back.log"
fi
# A returned folder with only the x64 driver: the 32-bit one is ours, signed by the publisher.
rm -rf "$back/x86"
out=$work/x64-only
if dist --out "$out" "${publisher[@]}" --signed-drivers "$back" --drivers-ca "$work/hardware-signer/root.pem" >"$work/x64-only.log" 2>&1; then
  check "without a returned x86 driver, the built one ships signed by the publisher" 'signature_verifies "$out/Corvana-$version/Vornak.sys" "$work/publisher/root.pem"'
else
  fail "dist.sh --signed-drivers with the x64 driver only failed:"; cat "$work/x64-only.log"
fi

# Returned folders that must be refused: what they hold | the message naming the fault
bad_back() {   # bad_back CASE: fills $work/bad with that case
  rm -rf "$work/bad"; mkdir -p "$work/bad/amd64"
  case $1 in
    stranger) sign_as stranger "$tree/driver/hw/Vornak_X64.sys" "$work/bad/amd64/Vornak_X64.sys" ;;
    other-code) sign_as hardware-signer "$tree/driver/sim/Vornak_X64.sys" "$work/bad/amd64/Vornak_X64.sys" ;;
    changed) with_code_byte_changed "$back/amd64/Vornak_X64.sys" "$work/bad/amd64/Vornak_X64.sys" ;;
    unsigned) cp "$tree/driver/hw/Vornak_X64.sys" "$work/bad/amd64/" ;;
    missing) ;;
    twice) cp "$back/amd64/Vornak_X64.sys" "$work/bad/amd64/"; mkdir -p "$work/bad/again"; cp "$back/amd64/Vornak_X64.sys" "$work/bad/again/" ;;
  esac
}
refused_backs=(
  "stranger|does not verify against"
  "other-code|is not the driver built in"
  "changed|does not verify against"
  "unsigned|does not verify against"
  "missing|no signed Vornak_X64.sys in"
  "twice|holds 2 files named Vornak_X64.sys"
)
for entry in "${refused_backs[@]}"; do
  case_name=${entry%%|*} message=${entry#*|}
  bad_back "$case_name"
  out=$work/refused-back
  rm -rf "$out"
  dist --out "$out" "${publisher[@]}" --signed-drivers "$work/bad" --drivers-ca "$work/hardware-signer/root.pem" >"$work/bad.log" 2>&1
  rc=$?
  check "returned drivers refused: $case_name (exit $rc)" '[ "$rc" -ne 0 ] && grep -qF -- "$message" "$work/bad.log" && [ -z "$(find "$out" -name "*.zip" 2>/dev/null)" ]'
done
dist --out "$work/no-ca" --signed-drivers "$back" >"$work/no-ca.log" 2>&1
rc=$?
check "returned drivers need the roots to check them against (exit $rc)" '[ "$rc" -ne 0 ] && grep -q -- "--signed-drivers needs --drivers-ca" "$work/no-ca.log"'

if [ "$failures" -eq 0 ]; then echo PASS; exit 0; fi
echo "$failures check(s) failed"
exit 1
