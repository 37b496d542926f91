"""Certificates made at test time for the TLS tests, with Debian's python3-cryptography: a test CA, server
certificates good and bad, and a client certificate. Nothing here is ever trusted outside a test.

    pki = TestPki(directory)
    pki.ca_file                       # PEM of the test CA, for tls_ca_file
    pki.server("good")                # (cert file, key file) for localhost and 127.0.0.1, from the CA
    pki.server("wrong_name")          # ... for other.example.org only
    pki.server("expired"), pki.server("not_yet_valid"), pki.server("self_signed"), pki.server("ip_only")
    pki.server("cn_only"), pki.server("ip_as_dns")   # the name in the common name only; 127.0.0.1 as a DNS name
    pki.client                        # (cert file, key file) of a client certificate from the CA
    pki.fingerprint("self_signed")    # its SHA-256 as "AB:CD:..."
"""
import datetime
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

LOCALHOST = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "postrix tests"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _key():
    return ec.generate_private_key(ec.SECP256R1())


class TestPki:
    def __init__(self, directory):
        self.directory = directory
        now = datetime.datetime.now(datetime.timezone.utc)
        day = datetime.timedelta(days=1)
        self._ca_key = _key()
        ca_name = _name("postrix test CA")
        self._ca_cert = (x509.CertificateBuilder()
                         .subject_name(ca_name).issuer_name(ca_name)
                         .public_key(self._ca_key.public_key())
                         .serial_number(x509.random_serial_number())
                         .not_valid_before(now - day).not_valid_after(now + 30 * day)
                         .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                         .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                                        critical=True)
                         .sign(self._ca_key, hashes.SHA256()))
        self.ca_file = self._write("ca.pem", self._ca_cert.public_bytes(serialization.Encoding.PEM))
        self._certs = {}
        self._files = {}
        plans = {
            "good": (LOCALHOST, now - day, now + 30 * day, False, ExtendedKeyUsageOID.SERVER_AUTH),
            "wrong_name": ([x509.DNSName("other.example.org")], now - day, now + 30 * day, False,
                           ExtendedKeyUsageOID.SERVER_AUTH),
            "expired": (LOCALHOST, now - 30 * day, now - day, False, ExtendedKeyUsageOID.SERVER_AUTH),
            "not_yet_valid": (LOCALHOST, now + day, now + 30 * day, False, ExtendedKeyUsageOID.SERVER_AUTH),
            "self_signed": (LOCALHOST, now - day, now + 30 * day, True, ExtendedKeyUsageOID.SERVER_AUTH),
            "ip_only": ([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))], now - day, now + 30 * day, False,
                        ExtendedKeyUsageOID.SERVER_AUTH),
            "client": ([x509.DNSName("client.example.org")], now - day, now + 30 * day, False,
                       ExtendedKeyUsageOID.CLIENT_AUTH),
            # The server's name only in the subject's common name, no subject alternative name at all.
            "cn_only": ([], now - day, now + 30 * day, False, ExtendedKeyUsageOID.SERVER_AUTH),
            # The loopback address written as a DNS name, where an IP address belongs.
            "ip_as_dns": ([x509.DNSName("127.0.0.1")], now - day, now + 30 * day, False,
                          ExtendedKeyUsageOID.SERVER_AUTH),
        }
        for label, (names, not_before, not_after, self_signed, usage) in plans.items():
            key = _key()
            subject = _name("localhost" if label == "cn_only" else label.replace("_", "-") + ".test")
            builder = (x509.CertificateBuilder()
                       .subject_name(subject)
                       .issuer_name(subject if self_signed else self._ca_cert.subject)
                       .public_key(key.public_key())
                       .serial_number(x509.random_serial_number())
                       .not_valid_before(not_before).not_valid_after(not_after)
                       .add_extension(x509.ExtendedKeyUsage([usage]), critical=False))
            if names:
                builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
            cert = builder.sign(key if self_signed else self._ca_key, hashes.SHA256())
            self._certs[label] = cert
            cert_file = self._write(label + ".pem", cert.public_bytes(serialization.Encoding.PEM))
            key_file = self._write(label + ".key", key.private_bytes(
                serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
            if label == "client":
                os.chmod(key_file, 0o600)  # postrix refuses a client key that others can read
            self._files[label] = (cert_file, key_file)
        self.client = self._files["client"]

    def _write(self, name, data):
        path = os.path.join(self.directory, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def server(self, label):
        return self._files[label]

    def fingerprint(self, label):
        digest = self._certs[label].fingerprint(hashes.SHA256())
        return ":".join("%02X" % b for b in digest)
