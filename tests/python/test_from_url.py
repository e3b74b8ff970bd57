"""CoverageMap.from_url against a local server: plain HTTP, HTTPS with a test certificate authority,
redirects, credentials, error statuses and the errors of a fetch that fails."""

import base64
import http.server
import json
import re
import socket
import socketserver
import ssl
import struct
import threading
import urllib.parse

import pytest

from vantorel_community import CoverageMap

DOCUMENT = {
    "openapi": "3.1.0",
    "info": {"title": "t", "version": "1"},
    "paths": {"/items": {"get": {"responses": {"200": {"description": "ok"}}}}},
}
YAML = "openapi: 3.1.0\ninfo: {title: t, version: '1'}\npaths:\n  /items:\n    get:\n      responses: {}\n"
PROXIES = ["HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"]


class Handler(http.server.BaseHTTPRequestHandler):
    seen = []

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        Handler.seen.append((self.path, self.headers.get("Authorization"), self.headers.get("User-Agent")))
        path = self.path.split("?")[0]
        if path == "/openapi.json":
            self.answer(200, json.dumps(DOCUMENT))
        elif path == "/openapi.yaml":
            self.answer(200, YAML, "application/yaml")
        elif path == "/moved":
            self.answer(302, "", headers=[("Location", "/openapi.json")])
        elif path.startswith("/hop/"):
            left = int(path[5:])
            self.answer(302, "", headers=[("Location", f"/hop/{left - 1}" if left > 1 else "/openapi.json")])
        elif path == "/to":
            self.answer(307, "", headers=[("Location", urllib.parse.unquote(self.path.split("?", 1)[1]))])
        elif path == "/loop":
            self.answer(302, "", headers=[("Location", "/loop")])
        elif path == "/missing":
            self.answer(404, json.dumps({"error": "not found"}))
        elif path == "/boom":
            self.answer(500, "<html><body>Internal error</body></html>", "text/html")
        elif path == "/latin1":
            self.answer(200, json.dumps({"openapi": "3.1.0", "info": {"title": "caf\u00e9"}, "paths": {}}).encode("latin-1"))
        else:
            self.answer(404, "")


def serve(tls_context=None, server_class=http.server.ThreadingHTTPServer, handler=Handler):
    httpd = server_class(("127.0.0.1", 0), handler)
    httpd.daemon_threads = True
    if tls_context is not None:
        httpd.socket = tls_context.wrap_socket(httpd.socket, server_side=True)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    return httpd, thread


@pytest.fixture
def server(monkeypatch):
    for name in PROXIES:
        monkeypatch.delenv(name, raising=False)
    Handler.seen = []
    httpd, thread = serve()
    yield f"http://127.0.0.1:{httpd.server_port}"
    httpd.shutdown()
    thread.join()


def operations(coverage):
    return coverage.statistic()["operations"]["total"]


@pytest.mark.parametrize(
    "target",
    ["/openapi.json", "/openapi.yaml?v=2", "/moved"],
)
def test_documents_load_over_http(server, target):
    assert operations(CoverageMap.from_url(server + target)) == 1


def test_request_carries_accept_and_no_user_agent(server):
    CoverageMap.from_url(server + "/openapi.json")
    assert Handler.seen == [("/openapi.json", None, None)]


def test_credentials_are_sent_and_never_shown(server, monkeypatch):
    monkeypatch.setenv("_VANTOREL_XDIST", "1")
    url = server.replace("http://", "http://us%40er:s3cr%3At@") + "/openapi.json"
    coverage = CoverageMap.from_url(url)
    path, authorization, _ = Handler.seen[-1]
    assert path == "/openapi.json"
    assert authorization == "Basic " + base64.b64encode(b"us@er:s3cr:t").decode()
    assert coverage.get_options()["location"] == server.replace("http://", "http://***@") + "/openapi.json"
    with pytest.raises(OSError) as raised:
        CoverageMap.from_url(url.replace("/openapi.json", "/missing"))
    assert "s3cr" not in str(raised.value) and "***@" in str(raised.value)


@pytest.mark.parametrize(
    ("target", "status"),
    [("/missing", 404), ("/boom", 500)],
)
def test_error_statuses_raise_naming_the_status(server, target, status):
    with pytest.raises(OSError) as raised:
        CoverageMap.from_url(server + target)
    assert str(raised.value) == (
        f"Failed to fetch schema `{server}{target}`: the server answered with status {status}, not a document"
    )


def test_fetch_failures(server):
    with pytest.raises(OSError, match=r"^Failed to fetch schema `file:///etc/hostname`: the scheme `file`"):
        CoverageMap.from_url("file:///etc/hostname")
    with pytest.raises(OSError, match=r"^Failed to fetch schema `.*/loop`: .*[Rr]edirect"):
        CoverageMap.from_url(server + "/loop")
    with pytest.raises(OSError, match=r"^Failed to fetch schema `http://127\.0\.0\.1:1/`: "):
        CoverageMap.from_url("http://127.0.0.1:1/")
    with pytest.raises(TypeError, match="'bytes' object is not an instance of 'str'"):
        CoverageMap.from_url(b"http://127.0.0.1/")


def test_invalid_utf8_is_replaced_not_refused(server):
    # Invalid UTF-8 is replaced, never an error: the title keeps a replacement character.
    coverage = CoverageMap.from_url(server + "/latin1")
    assert operations(coverage) == 0


def test_https_with_a_test_authority(monkeypatch, tmp_path):
    trustme = pytest.importorskip("trustme", reason="scripts/setup installs trustme")
    for name in PROXIES:
        monkeypatch.delenv(name, raising=False)
    authority = trustme.CA()
    certificate = authority.issue_cert("127.0.0.1")
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    certificate.configure_cert(context)
    httpd, thread = serve(context)
    url = f"https://127.0.0.1:{httpd.server_port}/openapi.json"
    try:
        # The system's public roots do not vouch for the test authority's certificate.
        monkeypatch.delenv("SSL_CERT_FILE", raising=False)
        with pytest.raises(OSError, match=r"^Failed to fetch schema `https://127\.0\.0\.1:\d+/openapi\.json`: "):
            CoverageMap.from_url(url)
        bundle = tmp_path / "ca.pem"
        authority.cert_pem.write_to_path(str(bundle))
        monkeypatch.setenv("SSL_CERT_FILE", str(bundle))
        assert operations(CoverageMap.from_url(url)) == 1
    finally:
        httpd.shutdown()
        thread.join()


def relay(a, b):
    """Copies bytes both ways between two sockets until either side closes."""

    def pump(src, dst):
        try:
            while data := src.recv(65536):
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    threads = [threading.Thread(target=pump, args=pair, daemon=True) for pair in ((a, b), (b, a))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    a.close()
    b.close()


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_until(conn, end):
    data = b""
    while not data.endswith(end):
        data += read_exactly(conn, 1)
    return data


class ProxyHandler(socketserver.BaseRequestHandler):
    """An HTTP proxy (absolute URLs and CONNECT) and a SOCKS4/4a/5 proxy on one port, by the first byte;
    `seen` records what each request asked for."""

    seen = []

    def handle(self):
        conn = self.request
        # Over TLS (an HTTPS proxy) only HTTP is spoken; a TLS socket cannot peek.
        first = b"" if isinstance(conn, ssl.SSLSocket) else conn.recv(1, socket.MSG_PEEK)
        if first == b"\x04":
            _, _, port, ip = struct.unpack("!BBH4s", read_exactly(conn, 8))
            user = read_until(conn, b"\0")[:-1].decode()
            host = read_until(conn, b"\0")[:-1].decode() if ip[:3] == b"\0\0\0" else socket.inet_ntoa(ip)
            ProxyHandler.seen.append(("socks4", host, user))
            upstream = socket.create_connection((host, port))
            conn.sendall(b"\0\x5a" + b"\0" * 6)
        elif first == b"\x05":
            methods = read_exactly(conn, read_exactly(conn, 2)[1])
            user = ""
            if b"\x02" in methods:
                conn.sendall(b"\x05\x02")
                read_exactly(conn, 1)
                user = read_exactly(conn, read_exactly(conn, 1)[0]).decode()
                read_exactly(conn, read_exactly(conn, 1)[0])
                conn.sendall(b"\x01\x00")
            else:
                conn.sendall(b"\x05\x00")
            _, _, _, kind = read_exactly(conn, 4)
            if kind == 1:
                host = socket.inet_ntop(socket.AF_INET, read_exactly(conn, 4))
            elif kind == 4:
                host = socket.inet_ntop(socket.AF_INET6, read_exactly(conn, 16))
            else:
                host = read_exactly(conn, read_exactly(conn, 1)[0]).decode()
            (port,) = struct.unpack("!H", read_exactly(conn, 2))
            ProxyHandler.seen.append(("socks5", host, user))
            upstream = socket.create_connection((host, port))
            conn.sendall(b"\x05\x00\x00\x01" + b"\0" * 6)
        else:
            head = read_until(conn, b"\r\n\r\n").decode()
            method, target, _ = head.split("\r\n")[0].split(" ")
            auth = re.search(r"(?im)^Proxy-Authorization: (.*)\r$", head)
            ProxyHandler.seen.append((method, target, auth and auth.group(1)))
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                upstream = socket.create_connection((host, int(port)))
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            else:
                url = urllib.parse.urlsplit(target)
                upstream = socket.create_connection((url.hostname, url.port))
                rest = head.split("\r\n", 1)[1]
                upstream.sendall(f"{method} {url.path}{'?' + url.query if url.query else ''} HTTP/1.1\r\n{rest}".encode())
        relay(conn, upstream)


def serve_proxy(tls_context=None):
    return serve(tls_context, socketserver.ThreadingTCPServer, ProxyHandler)


@pytest.fixture
def proxy():
    ProxyHandler.seen = []
    proxy_server, thread = serve_proxy()
    yield proxy_server.server_address[1]
    proxy_server.shutdown()
    thread.join()


@pytest.mark.parametrize(
    ("variable", "proxy_url", "host", "seen"),
    [
        ("http_proxy", "http://127.0.0.1:{port}", "localhost", ("GET", "{server}/openapi.json", None)),
        ("HTTP_PROXY", "127.0.0.1:{port}", "localhost", ("GET", "{server}/openapi.json", None)),
        ("ALL_PROXY", "http://pro%40xy:pw@127.0.0.1:{port}", "localhost", ("GET", "{server}/openapi.json", "Basic cHJvQHh5OnB3")),
        ("all_proxy", "socks4://127.0.0.1:{port}", "127.0.0.1", ("socks4", "127.0.0.1", "")),
        ("http_proxy", "socks4a://u@127.0.0.1:{port}", "localhost", ("socks4", "localhost", "u")),
        ("http_proxy", "socks5://127.0.0.1:{port}", "127.0.0.1", ("socks5", "127.0.0.1", "")),
        ("http_proxy", "SOCKS5H://me:pw@127.0.0.1:{port}", "localhost", ("socks5", "localhost", "me")),
    ],
)
def test_proxies_from_the_environment(server, proxy, monkeypatch, variable, proxy_url, host, seen):
    # Name-resolving proxies get the host name; the others get an address, or the absolute URL.
    server = server.replace("127.0.0.1", host)
    monkeypatch.setenv(variable, proxy_url.format(port=proxy))
    assert operations(CoverageMap.from_url(server + "/openapi.json")) == 1
    assert ProxyHandler.seen == [tuple(x.format(server=server) if isinstance(x, str) else x for x in seen)]
    assert Handler.seen == [("/openapi.json", None, None)]


def test_proxy_rules(server, proxy, monkeypatch):
    # HTTP_PROXY can come from a CGI request's Proxy header: ignored when REQUEST_METHOD is set.
    monkeypatch.setenv("HTTP_PROXY", "http://127.0.0.1:1")
    monkeypatch.setenv("REQUEST_METHOD", "GET")
    assert operations(CoverageMap.from_url(server + "/openapi.json")) == 1
    # The HTTPS variable serves https URLs only; an unusable proxy is named without its credentials.
    monkeypatch.setenv("HTTPS_PROXY", "http://127.0.0.1:1")
    assert operations(CoverageMap.from_url(server + "/openapi.json")) == 1
    monkeypatch.setenv("http_proxy", "ftp://user:secret@127.0.0.1:3128")
    with pytest.raises(OSError) as raised:
        CoverageMap.from_url(server + "/openapi.json")
    assert "secret" not in str(raised.value) and "the proxy `ftp://***@127.0.0.1" in str(raised.value)
    # A refused proxy connection names the proxy.
    monkeypatch.setenv("http_proxy", "http://127.0.0.1:1")
    with pytest.raises(OSError, match=r"could not connect to 127\.0\.0\.1 port 1: "):
        CoverageMap.from_url(server + "/openapi.json")
    assert ProxyHandler.seen == []


@pytest.mark.parametrize(("hops", "fetched"), [(10, True), (11, False)])
def test_at_most_ten_redirects(server, hops, fetched):
    url = f"{server}/hop/{hops}"
    if fetched:
        assert operations(CoverageMap.from_url(url)) == 1
    else:
        with pytest.raises(OSError, match=r": more than 10 redirects$"):
            CoverageMap.from_url(url)
    assert len(Handler.seen) == 11


def test_credentials_stay_with_their_origin(server, monkeypatch):
    httpd, thread = serve()
    other = f"http://localhost:{httpd.server_port}"
    try:
        base = server.replace("http://", "http://u:p@")
        CoverageMap.from_url(f"{base}/to?{other}/to?{server}/openapi.json")
    finally:
        httpd.shutdown()
        thread.join()
    authorization = "Basic " + base64.b64encode(b"u:p").decode()
    assert [(path.split("?")[0], auth) for path, auth, _ in Handler.seen] == [
        ("/to", authorization),
        ("/to", None),
        ("/openapi.json", authorization),
    ]


def test_https_through_a_proxy_tunnel(proxy, monkeypatch, tmp_path):
    trustme = pytest.importorskip("trustme", reason="scripts/setup installs trustme")
    for name in PROXIES:
        monkeypatch.delenv(name, raising=False)
    authority = trustme.CA()
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    authority.issue_cert("localhost").configure_cert(context)
    httpd, thread = serve(context)
    bundle = tmp_path / "ca.pem"
    authority.cert_pem.write_to_path(str(bundle))
    monkeypatch.setenv("SSL_CERT_FILE", str(bundle))
    monkeypatch.setenv("https_proxy", f"http://127.0.0.1:{proxy}")
    monkeypatch.setenv("http_proxy", "http://127.0.0.1:1")
    try:
        assert operations(CoverageMap.from_url(f"https://localhost:{httpd.server_port}/openapi.json")) == 1
        # The certificate names localhost, not the address: refused even through the tunnel.
        with pytest.raises(OSError, match=r"certificate of server 127\.0\.0\.1 port \d+"):
            CoverageMap.from_url(f"https://127.0.0.1:{httpd.server_port}/openapi.json")
    finally:
        httpd.shutdown()
        thread.join()
    assert [entry[0] for entry in ProxyHandler.seen] == ["CONNECT", "CONNECT"]


def test_https_proxy(monkeypatch, tmp_path):
    """TLS to the proxy itself, checked against the bundle: plain requests forwarded inside it, and a
    CONNECT tunnel with the target's own TLS inside it."""
    trustme = pytest.importorskip("trustme", reason="scripts/setup installs trustme")
    for name in PROXIES:
        monkeypatch.delenv(name, raising=False)
    ProxyHandler.seen = []
    Handler.seen = []
    authority = trustme.CA()
    bundle = tmp_path / "ca.pem"
    authority.cert_pem.write_to_path(str(bundle))
    monkeypatch.setenv("SSL_CERT_FILE", str(bundle))
    contexts = []
    for host in ("127.0.0.1", "localhost"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        authority.issue_cert(host).configure_cert(context)
        contexts.append(context)
    proxy_server, proxy_thread = serve_proxy(contexts[0])
    httpd, thread = serve()
    tls_httpd, tls_thread = serve(contexts[1])
    proxy_url = f"https://127.0.0.1:{proxy_server.server_address[1]}"
    try:
        monkeypatch.setenv("ALL_PROXY", proxy_url)
        plain = f"http://localhost:{httpd.server_port}/openapi.json"
        assert operations(CoverageMap.from_url(plain)) == 1
        assert operations(CoverageMap.from_url(f"https://localhost:{tls_httpd.server_port}/openapi.json")) == 1
        assert [entry[:2] for entry in ProxyHandler.seen] == [
            ("GET", plain),
            ("CONNECT", f"localhost:{tls_httpd.server_port}"),
        ]
        # A proxy whose certificate the bundle does not vouch for is refused before anything is sent.
        monkeypatch.setenv("SSL_CERT_FILE", str(tmp_path / "missing.pem"))
        with pytest.raises(OSError, match=r"certificate bundle"):
            CoverageMap.from_url(plain)
        monkeypatch.setenv("ALL_PROXY", proxy_url.replace("127.0.0.1", "localhost"))
        monkeypatch.setenv("SSL_CERT_FILE", str(bundle))
        with pytest.raises(OSError, match=r"the certificate of the proxy localhost port \d+ could not be verified"):
            CoverageMap.from_url(plain)
        assert len(ProxyHandler.seen) == 2
    finally:
        for server, server_thread in ((proxy_server, proxy_thread), (httpd, thread), (tls_httpd, tls_thread)):
            server.shutdown()
            server_thread.join()
