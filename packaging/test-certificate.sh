#!/usr/bin/env bash
# Makes a throwaway signing identity for lab machines and tests: a self-signed root and a
# code-signing certificate issued by it, valid for 30 days, with fresh keys every time.
#   test-certificate.sh DIR NAME
# Writes DIR/root.crt (PEM), DIR/root.cer (DER, for certutil), DIR/signing.p12 (key and chain)
# and DIR/signing.password (a random password). The keys never leave DIR; whoever calls this
# removes DIR when done.
set -euo pipefail
dir=${1:?usage: test-certificate.sh DIR NAME} name=${2:?usage: test-certificate.sh DIR NAME}
mkdir -p "$dir"
chmod 700 "$dir"
cd "$dir"
log=openssl.log
run() { "$@" >>"$log" 2>&1 || { cat "$log" >&2; echo "test-certificate: failed: $1 $2" >&2; exit 1; }; }

openssl rand -hex 24 >signing.password
run openssl req -x509 -newkey rsa:3072 -nodes -keyout root.key -out root.crt -days 30 -sha256 \
  -subj "/CN=$name Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
run openssl req -newkey rsa:3072 -nodes -keyout signing.key -out signing.csr -subj "/CN=$name Test Signing"
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" >signing.ext
run openssl x509 -req -in signing.csr -CA root.crt -CAkey root.key -set_serial "0x$(openssl rand -hex 16)" \
  -out signing.crt -days 30 -sha256 -extfile signing.ext
run openssl pkcs12 -export -out signing.p12 -inkey signing.key -in signing.crt -certfile root.crt \
  -passout file:signing.password
run openssl x509 -in root.crt -outform DER -out root.cer
rm -f root.key signing.key signing.csr signing.ext root.srl "$log"
