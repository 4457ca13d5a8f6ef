"""An HTTP proxy on loopback that loses acknowledgements.

lose_ack.py PORT TARGET_PORT COUNT MIN_ROWS ARMED: forwards each request to 127.0.0.1:TARGET_PORT
and its answer back, except, once the file ARMED exists, for the first COUNT requests of at least
MIN_ROWS lines: those reach the target, which stores them, and then the connection is closed
without the answer, as when an acknowledgement is lost on the way. The sender cannot tell that
from a batch that never arrived, and sends it again. Prints one line for each answer it lost, with
the batch's row count, and one for each request while the target is down.
"""
import http.client
import http.server
import os
import sys
import threading

PORT, TARGET, COUNT, MIN_ROWS = (int(arg) for arg in sys.argv[1:5])
ARMED = sys.argv[5]
lost = 0
lock = threading.Lock()


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global lost
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        target = http.client.HTTPConnection("127.0.0.1", TARGET, timeout=60)
        headers = {k: v for k, v in self.headers.items() if k.lower() in ("authorization", "content-type")}
        try:
            target.request("POST", self.path, body, headers)
            answer = target.getresponse()
            content = answer.read()
        except OSError:
            # To the sender, as if it could not reach the target itself.
            print("the target is down: closed without an answer", flush=True)
            self.close_connection = True
            return
        finally:
            target.close()
        rows = body.count(b"\n") + (0 if body.endswith(b"\n") else 1)
        with lock:
            lose = (answer.status == 200 and rows >= MIN_ROWS and lost < COUNT
                    and os.path.exists(ARMED))
            if lose:
                lost += 1
        if lose:
            print(f"lost the acknowledgement of a stored batch of {rows} rows", flush=True)
            self.close_connection = True
            return
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.getheader("Content-Type", "text/plain"))
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Proxy).serve_forever()
