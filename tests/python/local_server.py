"""A local HTTP server for the client integration tests."""

import http.server
import threading


class LocalServer:
    """A threaded HTTP/1.1 server on 127.0.0.1 whose GET requests `do_get(handler)` answers, quietly: a
    client that closes a stream early resets its connection without a traceback."""

    def __init__(self, do_get):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                do_get(self)

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.base = f"http://127.0.0.1:{self.httpd.server_port}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(5)
