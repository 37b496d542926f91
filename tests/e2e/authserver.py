"""A fake OAuth2 authorization server over HTTPS on loopback, with a certificate from the test CA.

Endpoints (RFC 6749, RFC 7636, RFC 8628):
  POST /device     device authorization: a device code and a user code
  GET  /authorize  the user's browser: always "consents", and redirects to the loopback redirect_uri with the
                   code and the state (or an error), as a real server does after the user logs in
  POST /token      grant_type authorization_code (PKCE S256 checked, redirect_uri checked), device_code (answers
                   from `device_script`), refresh_token (rotates the refresh token when `rotate`)

`ciphers`, when given, is the only TLS 1.2 suite list the server offers (and TLS 1.3 is off), to show that
the client refuses weak suites. `refresh_suffix` is added to every refresh token issued, to show that a token
the token file could not hold is refused.

It knows one client (`client_id`, `client_secret`, checked when not None) and keeps the tokens it issued:
`refresh_tokens` (those still good), `access_token` (the current one; `on_access_token` is told of each new one,
so that the SMTP test server can accept only that). `requests` lists every form received, secrets included,
for the tests to check what was sent; `refreshes` counts refresh grants."""
import base64
import hashlib
import json
import secrets
import ssl
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class AuthServer:
    def __init__(self, cert_file, key_file, client_id="postrix-test", client_secret="client-Secret-42",
                 rotate=True, expires_in=3600, on_access_token=None, ciphers=None):
        self.client_id = client_id
        self.client_secret = client_secret
        self.rotate = rotate
        self.expires_in = expires_in
        self.on_access_token = on_access_token
        # Answers to the polls of one device code, in order; the last one repeats. "ok" issues tokens.
        self.device_script = ["authorization_pending", "ok"]
        self.device_interval = 1
        self.authorize_error = None      # e.g. "access_denied": the browser redirect carries it
        self.tamper_state = False        # the redirect carries another state than the one asked for
        self.refresh_suffix = ""
        self.refresh_tokens = set()
        self.access_token = None
        self.refreshes = 0
        self.requests = []
        self.polls = []                  # (grant answer) per device poll
        self.issued = []                 # every token issued
        self._codes = {}
        self._devices = {}
        self._lock = threading.Lock()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)
        if ciphers:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            context.set_ciphers(ciphers)
        self._httpd = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._httpd.socket = context.wrap_socket(self._httpd.socket, server_side=True)
        self.port = self._httpd.server_address[1]
        self.base = "https://localhost:%d" % self.port
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._httpd.shutdown()
        self._httpd.server_close()

    def issue_refresh_token(self):
        """A refresh token as a past login would have left, good at the server."""
        with self._lock:
            token = "rt-" + secrets.token_urlsafe(24)
            self.refresh_tokens.add(token)
            self.issued.append(token)
            return token

    def _tokens(self, refresh=True):
        access = "at-" + secrets.token_urlsafe(32)
        self.access_token = access
        self.issued.append(access)
        reply = {"access_token": access, "token_type": "Bearer", "expires_in": self.expires_in}
        if refresh:
            token = "rt-" + secrets.token_urlsafe(24) + self.refresh_suffix
            self.refresh_tokens.add(token)
            self.issued.append(token)
            reply["refresh_token"] = token
        if self.on_access_token:
            self.on_access_token(access)
        return reply

    def _token(self, form):
        grant = form.get("grant_type")
        if form.get("client_id") != self.client_id or (
                self.client_secret is not None and form.get("client_secret") != self.client_secret):
            return 401, {"error": "invalid_client", "error_description": "Unknown client or wrong secret."}
        if grant == "authorization_code":
            entry = self._codes.pop(form.get("code"), None)
            if entry is None:
                return 400, {"error": "invalid_grant", "error_description": "Unknown or used code."}
            challenge, redirect_uri = entry
            verifier = form.get("code_verifier", "")
            digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
            if digest != challenge or not 43 <= len(verifier) <= 128:
                return 400, {"error": "invalid_grant", "error_description": "PKCE verification failed."}
            if form.get("redirect_uri") != redirect_uri:
                return 400, {"error": "invalid_grant", "error_description": "redirect_uri differs."}
            return 200, self._tokens()
        if grant == "urn:ietf:params:oauth:grant-type:device_code":
            device = self._devices.get(form.get("device_code"))
            if device is None:
                return 400, {"error": "invalid_grant", "error_description": "Unknown device code."}
            answer = self.device_script[min(device["polls"], len(self.device_script) - 1)]
            device["polls"] += 1
            self.polls.append(answer)
            if answer == "ok":
                del self._devices[form.get("device_code")]
                return 200, self._tokens()
            return 400, {"error": answer, "error_description": "Device flow: " + answer + "."}
        if grant == "refresh_token":
            self.refreshes += 1
            token = form.get("refresh_token")
            if token not in self.refresh_tokens:
                return 400, {"error": "invalid_grant", "error_description": "Token has been expired or revoked."}
            if self.rotate:
                self.refresh_tokens.discard(token)
            return 200, self._tokens(refresh=self.rotate)
        return 400, {"error": "unsupported_grant_type"}

    def _authorize(self, query):
        """The redirect a server sends once the user has logged in and consented."""
        redirect_uri = query.get("redirect_uri", "")
        if query.get("client_id") != self.client_id or not redirect_uri.startswith("http://127.0.0.1:") \
                or query.get("response_type") != "code" or query.get("code_challenge_method") != "S256" \
                or not query.get("code_challenge") or not query.get("state") or not query.get("scope"):
            return None
        state = query["state"] + ("x" if self.tamper_state else "")
        if self.authorize_error:
            values = {"error": self.authorize_error, "error_description": "The user said no.", "state": state}
        else:
            code = "code-" + secrets.token_urlsafe(16)
            self._codes[code] = (query["code_challenge"], redirect_uri)
            self.issued.append(code)
            values = {"code": code, "state": state}
        return redirect_uri + "?" + urllib.parse.urlencode(values)

    def _handler(self):
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _json(self, status, document):
                body = json.dumps(document).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode(), keep_blank_values=True))
                path = urllib.parse.urlsplit(self.path).path
                with owner._lock:
                    owner.requests.append((path, form))
                    if path == "/token":
                        status, document = owner._token(form)
                    elif path == "/device":
                        if form.get("client_id") != owner.client_id or not form.get("scope"):
                            status, document = 400, {"error": "invalid_client"}
                        else:
                            code = "dc-" + secrets.token_urlsafe(16)
                            owner._devices[code] = {"polls": 0}
                            owner.issued.append(code)
                            status, document = 200, {
                                "device_code": code, "user_code": "WDJB-MJHT",
                                "verification_uri": owner.base + "/verify", "expires_in": 600,
                                "interval": owner.device_interval}
                    else:
                        status, document = 404, {"error": "not_found"}
                self._json(status, document)

            def do_GET(self):
                parts = urllib.parse.urlsplit(self.path)
                with owner._lock:
                    location = owner._authorize(dict(urllib.parse.parse_qsl(parts.query))) \
                        if parts.path == "/authorize" else None
                if location is None:
                    self._json(400, {"error": "invalid_request"})
                    return
                self.send_response(302)
                self.send_header("Location", location)
                self.send_header("Content-Length", "0")
                self.end_headers()

        return Handler
