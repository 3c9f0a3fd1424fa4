#!/usr/bin/env python3
"""Drives the real launcher window through WebKitWebDriver, the way a player would:
the library, Install to done, Play until the game has exited, the settings page.
Saves a screenshot of each screen into OUT and prints where they are.

    window_demo.py PROGRAM TOKEN_FILE OUT

Runs inside an X server (demo.sh starts it under xvfb-run); the launcher's environment
(home, studio proxy) is this script's own.
"""
import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, log):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            stdout=log, stderr=log, start_new_session=True)
        self.session = None
        for _ in range(300):
            try:
                self.call("GET", "/status")
                return
            except OSError:
                time.sleep(0.1)
        raise SystemExit("WebKitWebDriver did not start")

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as reply:
                return json.loads(reply.read() or b"null")
        except urllib.error.HTTPError as error:
            return json.loads(error.read() or b"null")

    def start(self, program, args):
        reply = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": args}}}})
        value = reply.get("value") or {}
        if "sessionId" not in value:
            raise SystemExit(f"the launcher window could not be driven: {reply}")
        self.session = value["sessionId"]

    def js(self, script, *args):
        reply = self.call("POST", f"/session/{self.session}/execute/sync",
                          {"script": script, "args": list(args)})
        return reply.get("value")

    def wait(self, expression, seconds=120, what=None):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.js(f"return !!({expression});") is True:
                return
            time.sleep(0.1)
        raise SystemExit(f"timed out waiting for {what or expression}")

    def drawn(self):
        """Returns once a frame has been drawn after the page's last change: the second
        animation frame from now comes after the first one was painted. A window that
        draws nothing (minimised while the game runs) gives up after two seconds."""
        reply = self.call("POST", f"/session/{self.session}/execute/async", {"script": (
            "const done = arguments[arguments.length - 1];"
            "const timer = setTimeout(() => done(false), 2000);"
            "requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(timer); done(true); }));"),
            "args": []})
        return reply.get("value") is True

    def click(self, selector):
        self.js("document.querySelector(arguments[0]).click(); return true;", selector)

    def screenshot(self, path):
        value = self.call("GET", f"/session/{self.session}/screenshot").get("value")
        with open(path, "wb") as out:
            out.write(base64.b64decode(value))

    def stop(self):
        if self.session:
            self.call("DELETE", f"/session/{self.session}")
        self.process.terminate()
        self.process.wait(10)


def main():
    program, token_file, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    shots = []

    def step(text):
        print(f"  {text}...", flush=True)

    def shot(name, caption):
        path = os.path.join(out, name)
        # The page may have changed after the last frame: the picture waits for it to be drawn.
        driver.drawn()
        driver.screenshot(path)
        shots.append((path, caption))
        print(f"  {caption}: {path}", flush=True)

    with open(os.path.join(out, "window.log"), "ab") as log:
        step("starting WebKitWebDriver and the launcher window")
        driver = Driver(log)
        try:
            driver.start(program, ["--automation", "--token-file", token_file])
            step("waiting for the library to load")
            driver.wait("document.querySelector('.library button[data-game]')", what="the library")
            driver.wait("document.getElementById('install')", what="the Install button")
            time.sleep(1)
            shot("1-library.png", "the library, signed in, with the demo game")

            step("pressing Install, then Pause")
            # The demo game is small: pause at once so the progress stays on screen a while.
            driver.js("document.getElementById('install').click();"
                      "const pause = () => { const b = document.getElementById('pause');"
                      " if (b) b.click(); else setTimeout(pause, 5); }; pause(); return true;")
            # Paused as shown to the player: Resume in place of Pause, the label and the figures.
            driver.wait("document.getElementById('install-progress') &&"
                        " /paused/.test(document.getElementById('install-progress').innerText) &&"
                        " document.getElementById('pause').textContent === 'Resume' &&"
                        " document.querySelector('#install-progress .meta > span:last-child').textContent !== ''",
                        30, "the paused progress")
            shot("2-installing.png", "Install pressed, then Pause: the progress")
            step("resuming the install and waiting for it to finish")
            driver.click("#pause")
            driver.wait("document.getElementById('play')", 300, "the install to finish")
            time.sleep(0.5)
            shot("3-installed.png", "installed: ready to play")

            step("pressing Play")
            driver.click("#play")
            time.sleep(0.3)
            shot("4-playing.png", "Play pressed (the demo game ends at once)")
            driver.wait("document.getElementById('play') && !document.getElementById('play').disabled",
                        60, "the game to exit")
            shot("5-game-exited.png", "the game has exited")

            step("opening the settings page")
            driver.click("[data-page=settings]")
            driver.wait("document.getElementById('limit') || document.getElementById('signout')", 20,
                        "the settings page")
            shot("6-settings.png", "the settings page")
        finally:
            driver.stop()
    with open(os.path.join(out, "window.log"), "rb") as log:
        text = log.read().decode("utf-8", "replace")
    start = text.find("Lantern Hollow is running.")
    if start >= 0:
        print("the game, started from the window, printed:")
        for line in text[start:].splitlines()[:12]:
            print(f"    {line}")
    print(f"screenshots of each screen are in {out}")


if __name__ == "__main__":
    main()
