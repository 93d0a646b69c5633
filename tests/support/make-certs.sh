#!/bin/bash
# make-certs.sh DIR HOST
#
# Makes the certificates that the TLS tests serve, fresh each time, into DIR:
#   ca.crt, ca.key                   a test CA (the tests trust it through SSL_CERT_FILE)
#   good.crt, good.key               from the CA for HOST (SAN DNS:HOST, DNS:localhost)
#   self-signed.crt, self-signed.key for HOST, signed by itself, not by the CA
#   expired.crt, expired.key         from the CA for HOST, valid only in the past
#   wrong-host.crt, wrong-host.key   from the CA for another name
# No key is kept in the repository.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 DIR HOST" >&2
  exit 2
fi
dir=$1
host=$2
other=wrong-host.invalid

mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

newkey() {  # newkey FILE
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
  chmod 600 "$1"
}

# A server certificate's extensions: SAN from $1, for TLS servers only.
server_ext() {
  cat <<EOF
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $1
EOF
}

# The CA.
newkey "$dir/ca.key"
openssl req -new -x509 -key "$dir/ca.key" -out "$dir/ca.crt" -days 30 \
  -subj "/CN=Tempovar Test CA" \
  -addext "basicConstraints = critical, CA:TRUE" \
  -addext "keyUsage = critical, keyCertSign, cRLSign"

# issue NAME CN SAN [openssl ca date options...]: a certificate from the CA.
issue() {
  local name=$1 cn=$2 san=$3
  shift 3
  newkey "$dir/$name.key"
  openssl req -new -key "$dir/$name.key" -subj "/CN=$cn" -out "$work/$name.csr"
  server_ext "$san" > "$work/$name.ext"
  if [ $# -eq 0 ]; then
    openssl x509 -req -in "$work/$name.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
      -CAcreateserial -CAserial "$work/ca.srl" -days 30 -extfile "$work/$name.ext" \
      -out "$dir/$name.crt" 2>/dev/null
  else
    # Only `openssl ca` takes explicit validity dates.
    mkdir -p "$work/ca/new"
    : > "$work/ca/index.txt"
    [ -f "$work/ca/serial" ] || echo 1000 > "$work/ca/serial"
    cat > "$work/ca.cnf" <<EOF
[ca]
default_ca = test_ca
[test_ca]
dir = $work/ca
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
EOF
    openssl ca -batch -notext -config "$work/ca.cnf" -cert "$dir/ca.crt" -keyfile "$dir/ca.key" \
      -extfile "$work/$name.ext" "$@" -in "$work/$name.csr" -out "$dir/$name.crt" 2>/dev/null
  fi
}

issue good "$host" "DNS:$host, DNS:localhost"
issue wrong-host "$other" "DNS:$other"
issue expired "$host" "DNS:$host, DNS:localhost" -startdate 20200101000000Z -enddate 20200201000000Z

# Self-signed for HOST: right name, but no trusted issuer.
newkey "$dir/self-signed.key"
openssl req -new -x509 -key "$dir/self-signed.key" -out "$dir/self-signed.crt" -days 30 \
  -subj "/CN=$host" \
  -addext "subjectAltName = DNS:$host, DNS:localhost"
