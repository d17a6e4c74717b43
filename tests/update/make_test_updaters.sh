#!/usr/bin/env bash
# Test certificates and signed/unsigned copies of the test updater, all inside the build
# folder. Nothing here is trusted anywhere but in the update tests' own Wine prefix.
#   make_test_updaters.sh OUT_DIR TEST_UPDATER_EXE
set -eu
out=$1 exe=$2
mkdir -p "$out"
cd "$out"
cat >ext.cnf <<'CNF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[signer]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
authorityKeyIdentifier=keyid
[server]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost
CNF
q() { "$@" >/dev/null 2>&1 </dev/null; }
ca() { # name subject
  q openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
leaf() { # name subject issuer section
  q openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
  q openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -out "$1.pem" -days 3650 \
    -extfile ext.cnf -extensions "$4"
}
ca ca "/CN=Fenrow Update Test Root"
ca rogue-ca "/CN=Rogue Test Root"
leaf signer "/CN=Fenrow Audio LLC/O=Fenrow Audio LLC" ca signer
leaf other-signer "/CN=Someone Else Ltd" ca signer
leaf rogue-signer "/CN=Fenrow Audio LLC" rogue-ca signer
leaf server "/CN=localhost" ca server
q openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted.key -out untrusted.pem -days 3650 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost"
q openssl req -x509 -newkey rsa:2048 -nodes -keyout self-signer.key -out self-signer.pem -days 3650 \
  -subj "/CN=Fenrow Audio LLC" -addext "extendedKeyUsage=codeSigning"
openssl x509 -in ca.pem -outform der -out ca.der 2>/dev/null

sign() { # cert-name output
  rm -f "$2"
  q osslsigncode sign -certs "$1.pem" -key "$1.key" -in "$exe" -out "$2"
}
cp -f "$exe" updater-unsigned.exe
sign signer updater-signed.exe
sign other-signer updater-other-publisher.exe
sign rogue-signer updater-rogue-ca.exe
sign self-signer updater-self-signed.exe
# A signed file changed after signing.
cp -f updater-signed.exe updater-tampered.exe
printf 'X' | dd of=updater-tampered.exe bs=1 seek=1100 conv=notrunc 2>/dev/null
touch stamp
