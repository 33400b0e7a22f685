#!/bin/sh
# Generates throw-away TLS material for tests that need HTTPS on loopback:
#   ca.pem                      a test certificate authority
#   server.pem, server.key      a certificate for localhost/127.0.0.1 signed by it
#   untrusted.pem, untrusted.key  a self-signed certificate for the same names
# Usage: make_test_certs.sh <output folder>
set -eu
out=$1
mkdir -p "$out"
cd "$out"

names="subjectAltName=DNS:localhost,IP:127.0.0.1"
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"

openssl req -x509 $key -keyout ca.key -out ca.pem -days 3 -subj "/CN=Kestrova Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req $key -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf '%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' "$names" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3 \
    -extfile server.ext 2>/dev/null

openssl req -x509 $key -keyout untrusted.key -out untrusted.pem -days 3 -subj "/CN=localhost" \
    -addext "$names" 2>/dev/null
