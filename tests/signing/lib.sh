# Sourced by the signing tests: throwaway signing identities and checks of signed files.
#
#   make_identity DIR NAME      DIR/root.pem (a self-signed root), DIR/signing.p12 (a code-signing
#                               certificate it issued, with its key) and DIR/password
#   make_timestamp_authority DIR IDENTITY   a time-stamping certificate issued by that identity's
#                               root, for tests/signing/timestamp_server.py
#   signature_verifies FILE ROOT    the file's Authenticode signature verifies against ROOT
#   checksum_valid FILE         the PE header checksum is the image's
#   with_code_byte_changed FILE OUT   OUT is FILE with one byte of its code section changed

make_identity() {
  local dir=$1 name=$2
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl rand -hex 16 >password
    openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 -sha256 \
      -subj "/CN=$name Root" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign"
    openssl req -newkey rsa:2048 -nodes -keyout signing.key -out signing.csr -subj "/CN=$name Signing"
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" >ext
    openssl x509 -req -in signing.csr -CA root.pem -CAkey root.key -CAcreateserial -out signing.pem -days 2 -extfile ext
    openssl pkcs12 -export -out signing.p12 -inkey signing.key -in signing.pem -certfile root.pem -passout file:password
  ) >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; echo "FAIL: could not make the identity $name" >&2; exit 1; }
}

make_timestamp_authority() {
  local dir=$1 identity=$2
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Test Timestamps"
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
      "extendedKeyUsage=critical,timeStamping" >ext
    openssl x509 -req -in tsa.csr -CA "$identity/root.pem" -CAkey "$identity/root.key" -CAcreateserial \
      -out tsa.pem -days 2 -extfile ext
    echo 01 >serial
    printf '%s\n' "[ tsa ]" "default_tsa = tsa_config" "[ tsa_config ]" "serial = $dir/serial" \
      "signer_digest = sha256" "default_policy = 1.2.3.4.1" "digests = sha256, sha1" \
      "accuracy = secs:1" "ess_cert_id_alg = sha256" >ts.cnf
  ) >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; echo "FAIL: could not make the timestamp authority" >&2; exit 1; }
}

signature_verifies() { osslsigncode verify -CAfile "$2" -in "$1" >/dev/null 2>&1; }

checksum_valid() { [ "$(python3 "$CORVANA_ROOT/packaging/pe_image.py" checksum "$1" 2>&1)" = ok ]; }

# The byte changed is in the middle of the code section, where every byte is the program's.
with_code_byte_changed() {
  local file=$1 copy=$2 line offset size
  line=$(x86_64-w64-mingw32-objdump -h "$file" | awk '$2 == ".text" { print $3, $6 }')
  read -r size offset <<<"$line"
  [ -n "$offset" ] || { echo "no code section in $file" >&2; return 1; }
  cp "$file" "$copy"
  python3 - "$copy" $((16#$offset + 16#$size / 2)) <<'PY'
import sys
path, at = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(at)
    byte = f.read(1)[0]
    f.seek(at)
    f.write(bytes([byte ^ 0x01]))
PY
}
