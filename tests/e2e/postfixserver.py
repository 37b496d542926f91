"""A private Postfix instance for end-to-end tests: Debian's Postfix smtpd with its own configuration, queue
and data directories under one directory, listening on 127.0.0.1 only, port 587 (STARTTLS required) and
port 465 (implicit TLS, smtpd_tls_wrappermode). Every transport is "discard", and a header check holds each
message in the queue, so that it can be read back as Postfix received it and nothing is ever delivered.

Meant to run as root inside a private network namespace (the ports are the real ones):

    unshare -n sh -c 'ip link set lo up && exec "$@"' sh /usr/bin/python3 postfixserver.py \\
        --dir DIR --cert CERT --key KEY [--discard] [--strict-8bitmime] [--sasl USER:PASSWORD] [--size-limit N] -- COMMAND [ARG...]

starts Postfix, runs COMMAND, stops Postfix and prints one JSON object:
    {"returncode": N, "stdout": "...", "stderr": "...", "log": "...maillog...", "messages": ["...", ...]}
where "messages" are the held messages as postcat shows them (envelope, header and body). With
--strict-8bitmime, Postfix refuses a message with an 8-bit byte in a header or in a body declared 7-bit
(strict_8bitmime = yes). With --sasl, the instance offers AUTH PLAIN and LOGIN over TLS only (Cyrus SASL with
a private sasldb under DIR holding the one account given), and takes a login for that account.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import time

MAIN_CF = """compatibility_level = 3.6
queue_directory = {dir}/queue
data_directory = {dir}/data
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = loopback-only
inet_protocols = ipv4
myhostname = mx.postrix.test
mydestination =
mynetworks = 127.0.0.0/8
relay_domains = example.org
default_transport = discard
local_transport = discard
relay_transport = discard
virtual_transport = discard
header_checks = regexp:{dir}/conf/header_checks
maillog_file_prefixes = {dir}
maillog_file = {dir}/maillog
smtpd_tls_cert_file = {cert}
smtpd_tls_key_file = {key}
smtpd_tls_security_level = encrypt
smtpd_tls_loglevel = 1
"""

MASTER_CF = """127.0.0.1:587 inet n - n - - smtpd
127.0.0.1:465 inet n - n - - smtpd -o smtpd_tls_wrappermode=yes
pickup    unix  n - n 60    1 pickup
cleanup   unix  n - n -     0 cleanup
qmgr      unix  n - n 300   1 qmgr
tlsmgr    unix  - - n 1000? 1 tlsmgr
rewrite   unix  - - n -     - trivial-rewrite
bounce    unix  - - n -     0 bounce
defer     unix  - - n -     0 bounce
trace     unix  - - n -     0 bounce
verify    unix  - - n -     1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n -     - proxymap
smtp      unix  - - n -     - smtp
showq     unix  n - n -     - showq
error     unix  - - n -     - error
retry     unix  - - n -     - error
discard   unix  - - n -     - discard
anvil     unix  - - n -     1 anvil
scache    unix  - - n -     1 scache
postlog   unix-dgram n - n - 1 postlogd
"""

# SMTP AUTH through Cyrus SASL: its configuration in DIR/conf/sasl (Debian's Postfix looks for smtpd.conf in
# its configuration directory's "sasl", whatever cyrus_sasl_config_path says), its password database DIR/sasldb2.
SASL_MAIN_CF = """smtpd_sasl_auth_enable = yes
smtpd_sasl_type = cyrus
smtpd_sasl_path = smtpd
cyrus_sasl_config_path = {dir}/conf/sasl
smtpd_sasl_local_domain = mx.postrix.test
smtpd_tls_auth_only = yes
"""

SASL_SMTPD_CONF = """pwcheck_method: auxprop
auxprop_plugin: sasldb
mech_list: PLAIN LOGIN
sasldb_path: {dir}/sasldb2
"""


def add_sasl_account(base, account):
    """Writes the Cyrus configuration for smtpd and a sasldb with the one account USER:PASSWORD."""
    user, password = account.split(":", 1)
    sasl = os.path.join(base, "conf", "sasl")
    os.makedirs(sasl, exist_ok=True)
    with open(os.path.join(sasl, "smtpd.conf"), "w") as f:
        f.write(SASL_SMTPD_CONF.format(dir=base))
    # Beside the queue, not in the configuration directory, whose files postfix-script wants owned by root.
    database = os.path.join(base, "sasldb2")
    subprocess.run(["saslpasswd2", "-p", "-c", "-f", database, "-u", "mx.postrix.test", user],
                   input=password + "\n", text=True, check=True, capture_output=True, timeout=30)
    # smtpd reads it as Postfix's own user.
    shutil.chown(database, user="postfix")
    os.chmod(database, 0o600)


def skip_unless_private_postfix():
    """Raises unittest.SkipTest where a private Postfix instance cannot run: it needs root, Postfix and a
    private network namespace."""
    import unittest
    if os.geteuid() != 0:
        raise unittest.SkipTest("a private Postfix instance needs root")
    if not shutil.which("postfix", path="/usr/sbin:/usr/bin"):
        raise unittest.SkipTest("Postfix is not installed")
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        raise unittest.SkipTest("this system allows no private network namespace (unshare -n failed)")


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def held_messages(conf):
    listing = subprocess.run(["postqueue", "-c", conf, "-j"], capture_output=True, text=True, timeout=30)
    ids = [json.loads(line)["queue_id"] for line in listing.stdout.splitlines() if line.strip()]
    return [subprocess.run(["postcat", "-c", conf, "-q", queue_id], capture_output=True, text=True,
                           timeout=30).stdout for queue_id in sorted(ids)]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--timeout", type=float, default=120, help="longest the command may run (seconds)")
    parser.add_argument("--discard", action="store_true", help="discard messages at once instead of holding them")
    parser.add_argument("--strict-8bitmime", action="store_true", help="refuse 8-bit headers and mislabelled bodies")
    parser.add_argument("--sasl", metavar="USER:PASSWORD", help="offer AUTH over TLS and take this one account")
    parser.add_argument("--size-limit", type=int, help="message_size_limit in bytes (Postfix's default: 10240000)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    base = os.path.abspath(args.dir)
    conf = os.path.join(base, "conf")
    for sub in ("conf", "queue", "data"):
        os.makedirs(os.path.join(base, sub), exist_ok=True)
    shutil.chown(os.path.join(base, "data"), user="postfix")
    with open(os.path.join(conf, "main.cf"), "w") as f:
        f.write(MAIN_CF.format(dir=base, cert=args.cert, key=args.key))
        if args.strict_8bitmime:
            f.write("strict_8bitmime = yes\n")
        if args.sasl:
            f.write(SASL_MAIN_CF.format(dir=base))
        if args.size_limit is not None:
            f.write("message_size_limit = %d\n" % args.size_limit)
    if args.sasl:
        add_sasl_account(base, args.sasl)
    with open(os.path.join(conf, "master.cf"), "w") as f:
        f.write(MASTER_CF)
    with open(os.path.join(conf, "header_checks"), "w") as f:
        f.write("" if args.discard else "/^Subject:/ HOLD kept for the test\n")

    postfix = subprocess.Popen(["postfix", "-c", conf, "start-fg"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while not (listening(587) and listening(465)):
            if postfix.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("Postfix did not start: %s" % postfix.stdout.read().decode(errors="replace"))
            time.sleep(0.1)
        done = subprocess.run(command, capture_output=True, text=True, timeout=args.timeout)
        # The queue manager needs a moment to take each message in after its smtpd has finished.
        messages = []
        for _ in range(0 if args.discard else 100):
            messages = held_messages(conf)
            if len(messages) >= done.stdout.count("Message sent."):
                break
            time.sleep(0.1)
    finally:
        subprocess.run(["postfix", "-c", conf, "stop"], capture_output=True, timeout=60)
        postfix.wait(60)
    log = ""
    if os.path.exists(os.path.join(base, "maillog")):
        with open(os.path.join(base, "maillog"), errors="replace") as f:
            log = f.read()
    json.dump({"returncode": done.returncode, "stdout": done.stdout, "stderr": done.stderr, "log": log,
               "messages": messages}, sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
