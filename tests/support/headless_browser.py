#!/usr/bin/env python3
"""Drives headless Chromium for a test, with the standard library only.

Chromium speaks its DevTools protocol over two pipes (--remote-debugging-pipe:
it reads commands on fd 3 and writes answers on fd 4, each a JSON text ended by
a NUL byte). The test sends this script one JSON command per line on stdin and
reads one JSON answer per line on stdout:

  {"cmd": "open", "url": "http://..."}          load the page, wait for its load event
  {"cmd": "eval", "expr": "document.title"}     the expression's value
  {"cmd": "wait", "expr": "...", "timeout": 10} poll until the value is truthy
  {"cmd": "screenshot", "path": "page.png"}     the whole page as PNG
  {"cmd": "viewport", "width": 400, "height": 900}  the page's size from now on
  {"cmd": "dialogs"}                            every alert/confirm/prompt the page opened
  {"cmd": "quit"}

Usage: headless_browser.py CHROMIUM [WIDTHxHEIGHT]
"""
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time


class Browser:
    def __init__(self, chromium, size):
        self.profile = tempfile.mkdtemp(prefix="kt7301-chromium-")
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()
        # The child sees our pipe ends as its fd 3 and 4. Copies first, so that
        # neither end is overwritten by the other; every other descriptor of ours
        # is close-on-exec (os.pipe, os.dup), only what dup2 makes is inherited.
        def child_fds():
            read_end, write_end = os.dup(to_chrome_r), os.dup(from_chrome_w)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)
        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--disable-extensions", "--disable-default-apps",
             "--user-data-dir=" + self.profile, "--window-size=" + size,
             "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=child_fds, close_fds=False)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.dialogs = []
        self.session = None

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from chromium")
            ready, _, _ = select.select([self.from_chrome], [], [], left)
            if ready:
                chunk = os.read(self.from_chrome, 1 << 16)
                if not chunk:
                    raise RuntimeError("chromium closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def _event(self, message):
        if message.get("method") == "Page.javascriptDialogOpening":
            self.dialogs.append(message["params"].get("message", ""))
            # Dismiss it, so that a page that opens one does not hang the test.
            self.send("Page.handleJavaScriptDialog", {"accept": False})
        else:
            self.events.append(message)

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_chrome, json.dumps(message).encode() + b"\0")
        return self.next_id

    def call(self, method, params=None, session=True, timeout=30):
        wanted = self.send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            message = self._read_message(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(method + ": " + message["error"].get("message", ""))
                return message.get("result", {})
            if "method" in message:
                self._event(message)

    def wait_event(self, method, timeout=30):
        deadline = time.monotonic() + timeout
        for i, message in enumerate(self.events):
            if message.get("method") == method:
                del self.events[i]
                return message
        while True:
            message = self._read_message(deadline)
            if message.get("method") == method:
                return message
            if "method" in message:
                self._event(message)

    def _attach(self):
        if self.session is None:
            target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)
            attached = self.call("Target.attachToTarget",
                                 {"targetId": target["targetId"], "flatten": True}, session=False)
            self.session = attached["sessionId"]
            self.call("Page.enable")
            self.call("Runtime.enable")

    def viewport(self, width, height):
        self._attach()
        # A phone's width is a phone: small screens get the mobile viewport.
        self.call("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def open(self, url):
        self._attach()
        self.events.clear()
        result = self.call("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise RuntimeError("cannot load " + url + ": " + result["errorText"])
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expr):
        result = self.call("Runtime.evaluate", {"expression": expr, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError(result["exceptionDetails"].get("text", "exception") + ": " +
                               json.dumps(result["exceptionDetails"].get("exception", {})))
        return result["result"].get("value")

    def wait(self, expr, timeout):
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            value = self.evaluate(expr)
            if value:
                return True, value
            time.sleep(0.1)
        return False, value

    def screenshot(self, path):
        metrics = self.call("Page.getLayoutMetrics")
        size = metrics.get("cssContentSize") or metrics["contentSize"]
        shot = self.call("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}})
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    browser = Browser(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "1280,1024")
    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            command = json.loads(line)
            answer = {"ok": True}
            try:
                cmd = command["cmd"]
                if cmd == "open":
                    browser.open(command["url"])
                elif cmd == "eval":
                    answer["value"] = browser.evaluate(command["expr"])
                elif cmd == "wait":
                    answer["ok"], answer["value"] = browser.wait(command["expr"],
                                                                 command.get("timeout", 10))
                elif cmd == "viewport":
                    browser.viewport(command["width"], command["height"])
                elif cmd == "screenshot":
                    browser.screenshot(command["path"])
                elif cmd == "dialogs":
                    browser.evaluate("1")  # takes in the events that came meanwhile
                    answer["value"] = browser.dialogs
                elif cmd == "quit":
                    print(json.dumps(answer), flush=True)
                    break
                else:
                    raise ValueError("unknown command " + cmd)
            except Exception as error:  # reported to the test, which fails with it
                answer = {"ok": False, "error": str(error)}
            print(json.dumps(answer), flush=True)
    finally:
        browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
