#!/bin/sh
# Makes a test certificate authority and server certificates in $1 for the mail tests:
# server.pem (signed by the test CA, for the test host names), selfsigned.pem (signed by
# itself) and expired.pem (signed by the test CA, valid only in 2020).
set -eu
cd "$1"
names="DNS:mail.tessivon.test,DNS:relay.tessivon.test,DNS:smtp.gmail.com,DNS:localhost,IP:127.0.0.1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 3 -subj "/CN=Tessivon Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$names" > server.ext

key server.key
openssl req -new -key server.key -out server.csr -subj "/CN=mail.tessivon.test"
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3 \
  -extfile server.ext 2>/dev/null

key selfsigned.key
openssl req -x509 -new -key selfsigned.key -out selfsigned.pem -days 3 -subj "/CN=mail.tessivon.test" \
  -addext "subjectAltName=$names"

key expired.key
openssl req -new -key expired.key -out expired.csr -subj "/CN=mail.tessivon.test"
: > index.txt
echo 1000 > serial
cat > ca.cnf <<CNF
[ ca ]
default_ca = test
[ test ]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = anything
unique_subject = no
[ anything ]
commonName = supplied
CNF
openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200102000000Z -extfile server.ext 2>/dev/null
