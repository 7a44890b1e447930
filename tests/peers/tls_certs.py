#!/usr/bin/python3
"""Writes the certificates the TLS tests serve into a folder:

  ca.pem              the CA the client trusts
  good.pem/.key       localhost and svc.test, signed by the CA, valid now
  wronghost.pem/.key  wrong.example, signed by the CA
  expired.pem/.key    localhost, signed by the CA, expired in 2021
  unknownca.pem/.key  localhost, signed by a CA the client does not know
  junk-bundle.pem     a certificate block that does not parse, then ca.pem

Usage: tls_certs.py FOLDER
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def make_ca(cn):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(name(cn)).issuer_name(name(cn))
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=3650))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                         content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False,
                                         encipher_only=False, decipher_only=False), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def make_server(host, ca_key, ca_cert, not_before, not_after, extra=()):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(name(host)).issuer_name(ca_cert.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName(h) for h in (host,) + tuple(extra)]), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .sign(ca_key, hashes.SHA256()))
    return key, cert


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def write_pair(folder, stem, key, cert):
    with open(f"{folder}/{stem}.pem", "wb") as f:
        f.write(pem(cert))
    with open(f"{folder}/{stem}.key", "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def main():
    folder = sys.argv[1]
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    ca_key, ca_cert = make_ca("Vexa Test CA")
    other_key, other_cert = make_ca("Unknown Test CA")
    with open(f"{folder}/ca.pem", "wb") as f:
        f.write(pem(ca_cert))
    servers = {
        "good": make_server("localhost", ca_key, ca_cert, now - day, now + 30 * day, ("svc.test",)),
        "wronghost": make_server("wrong.example", ca_key, ca_cert, now - day, now + 30 * day),
        "expired": make_server("localhost", ca_key, ca_cert,
                               datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc),
                               datetime.datetime(2021, 1, 1, tzinfo=datetime.timezone.utc)),
        "unknownca": make_server("localhost", other_key, other_cert, now - day, now + 30 * day),
    }
    for stem, (key, cert) in servers.items():
        write_pair(folder, stem, key, cert)
    junk = b"-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGUgYXQgYWxsLCBqdXN0IGJ5dGVzLg==\n-----END CERTIFICATE-----\n"
    with open(f"{folder}/junk-bundle.pem", "wb") as f:
        f.write(junk + pem(ca_cert))


if __name__ == "__main__":
    main()
