#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The relay's web console in Debian's Chromium, headless, through selenium.

Starts the demo server (with a player whose name is markup) and the relay
with [web] as processes in a scratch folder, then drives the page by the
accessible names a screen reader also meets ("Name", "Password", "Code", "Log in",
"Console", "Command", "Players", "Refresh", "Admins").

    tst_web_browser.py RELAY DEMO_SERVER [SCREENSHOT_DIR]

Exits 77 (CTest's skip) only when Chromium, its driver or selenium is
absent; every other trouble is a failure.
"""
import base64
import hashlib
import hmac
import os
import re
import struct
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SKIP = 77
PATIENCE = 20  # seconds for anything to show up
HOSTILE_PLAYER = "<svg onload=alert(1)>"
HOSTILE_LINE = "<img src=x onerror=alert(1)>"

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.expected_conditions import staleness_of
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("SKIP: python3-selenium is not installed", file=sys.stderr)
    sys.exit(SKIP)

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
if not CHROMIUM or not os.path.exists(DRIVER):
    print("SKIP: chromium or chromium-driver is not installed", file=sys.stderr)
    sys.exit(SKIP)

RELAY, DEMO = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
del sys.argv[1:]


def totp(key_base32, at=None):
    """RFC 6238's code of now, as an authenticator app shows it."""
    secret = base64.b32decode(key_base32 + "=" * (-len(key_base32) % 8))
    mac = hmac.new(secret, struct.pack(">Q", int(time.time() if at is None else at) // 30), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    return "%06d" % ((struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % 1000000)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Log:
    """A process's log lines, read as they come by a thread of their own, so
    that neither a silent process nor a full pipe holds the test up."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append(line)

    def wait_for(self, pattern):
        """Waits for a line that matches; returns the match."""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            with self.lock:
                for line in self.lines:
                    found = re.search(pattern, line)
                    if found:
                        return found
            time.sleep(0.05)
        with self.lock:
            raise AssertionError(f"no line like {pattern!r} in:\n{''.join(self.lines)}")


class Relay:
    """The demo server and the relay in front of it, with two users."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vantor-web-")
        self.demo = subprocess.Popen(
            [DEMO, "--port", "0", "--password", "demo-secret", "--tick-ms", "250", "--player", HOSTILE_PLAYER],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        demo_port = Log(self.demo.stdout).wait_for(r"listening on 127\.0\.0\.1:(\d+)")[1]
        self.write("server.pw", "demo-secret\n")
        self.config = self.write("relay.toml", f"""
[server]
host = "127.0.0.1"
port = {demo_port}
password_file = "server.pw"
[listen]
address = "127.0.0.1"
port = {free_port()}
[store]
database = "sqlite://{self.dir}/relay.db"
poll_seconds = 1
[roles.moderator]
deny = ["SHUTDOWN"]
[web]
listen = "127.0.0.1:0"
""")
        self.command("user", "add", "ada", "--role", "owner",
                     "--password-file", self.write("ada.pw", "right-password\n"))
        self.command("user", "add", "mo", "--role", "moderator",
                     "--password-file", self.write("mo.pw", "mod-password\n"))
        self.relay = subprocess.Popen([RELAY, "run", "--config", self.config],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.log = Log(self.relay.stderr)
        port = self.log.wait_for(r"web console on http://127\.0\.0\.1:(\d+)")[1]
        self.log.wait_for(r"logged in to the game server")
        self.url = f"http://127.0.0.1:{port}/"

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        os.chmod(path, 0o600)
        return path

    def command(self, *arguments):
        done = subprocess.run([RELAY, *arguments, "--config", self.config], capture_output=True, text=True,
                              timeout=PATIENCE)
        assert done.returncode == 0, done.stderr
        return done.stdout

    def close(self):
        for process in (self.relay, self.demo):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


class TestWebBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.relay = Relay()
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1280,900",
                         "--disable-gpu", "--no-first-run"):
            options.add_argument(argument)
        cls.driver = webdriver.Chrome(service=Service(DRIVER), options=options)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.relay.close()

    # ---- the page by its accessible names

    def named(self, css, name):
        """The one element matching css whose accessible name is name."""
        def find(driver):
            for element in driver.find_elements(By.CSS_SELECTOR, css):
                if element.is_displayed() and element.accessible_name == name:
                    return element
            return None
        return WebDriverWait(self.driver, PATIENCE, ignored_exceptions=[StaleElementReferenceException]).until(
            find, f"no {css} named {name!r}")

    def wait(self, condition, message):
        return WebDriverWait(self.driver, PATIENCE, ignored_exceptions=[StaleElementReferenceException]).until(
            lambda _: condition(), message)

    def console_lines(self):
        """(class, text) of every line, read in one go: the console grows meanwhile."""
        self.named("[role=log]", "Console")
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('[role=log] p'), p => [p.className, p.textContent]);")

    def wait_for_line(self, text, kind=None):
        self.wait(lambda: any(line == text and (kind is None or kind in cls.split())
                              for cls, line in self.console_lines()),
                  f"no console line {text!r}")

    def no_alert(self):
        try:
            self.driver.switch_to.alert
        except NoAlertPresentException:
            return True
        return False

    def log_in(self, name, password):
        self.driver.get(self.relay.url)
        self.named("input", "Name").send_keys(name)
        self.named("input", "Password").send_keys(password)
        self.named("button", "Log in").click()

    def log_out(self):
        self.named("button", "Log out").click()
        self.named("button", "Log in")

    def send_command(self, line):
        command = self.named("input", "Command")
        command.send_keys(line)
        command.send_keys(Keys.ENTER)

    def screenshot(self, name, width, height):
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        self.driver.set_window_size(width, height)
        time.sleep(0.5)  # the layout settles; only the picture waits for it
        self.driver.save_screenshot(os.path.join(SHOTS, name))
        self.driver.set_window_size(1280, 900)

    # ---- the tests, in the order a user meets them

    def test_1_wrong_password_says_what_the_line_protocol_says(self):
        self.log_in("ada", "wrong-password")
        error = self.driver.find_element(By.ID, "login-error")
        self.wait(lambda: error.text == "Invalid server password. Cannot login.", "no rejection shown")
        self.named("button", "Log in")

    def test_2_console_is_live_and_commands_echo(self):
        self.log_in("ada", "right-password")
        self.named("[role=log]", "Console")
        count = len(self.console_lines())
        self.wait(lambda: len(self.console_lines()) > count + 2, "no live lines from the demo server")
        self.send_command("say hello from the browser")
        self.wait_for_line("ada: say hello from the browser", "admin")
        self.wait_for_line("Server: hello from the browser", "server")
        # Up brings the last command back.
        command = self.named("input", "Command")
        command.send_keys(Keys.ARROW_UP)
        self.assertEqual(command.get_attribute("value"), "say hello from the browser")
        command.clear()
        admins = self.named("ul", "Admins")
        self.wait(lambda: "ada (owner, web)" in admins.text, "ada not among the admins")
        self.screenshot("web-console-desktop.png", 1280, 900)
        self.screenshot("web-console-phone.png", 390, 844)

    def test_3_markup_from_the_game_is_text(self):
        self.send_command(f"say {HOSTILE_LINE}")
        self.wait_for_line(f"Server: {HOSTILE_LINE}", "server")
        self.named("button", "Refresh").click()
        self.named("table", "Players")
        cells = lambda: self.driver.execute_script(
            "return Array.from(document.querySelectorAll('table[aria-label=Players] td'), td => td.textContent);")
        self.wait(lambda: HOSTILE_PLAYER in cells(), "the player with markup in the name is not listed")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "main img, main svg"), [])
        self.assertTrue(self.no_alert())

    def test_3b_auto_refreshes_the_players_every_5_seconds(self):
        self.named("button", "Refresh").click()
        self.named("button", f"Kick {HOSTILE_PLAYER}")
        row = self.driver.find_element(By.CSS_SELECTOR, "table[aria-label=Players] tbody tr")
        self.named("input", "Auto (every 5 sec)").click()
        # The rows are made anew by the next status, without a click.
        WebDriverWait(self.driver, PATIENCE).until(staleness_of(row), "no status came by itself")
        self.named("input", "Auto (every 5 sec)").click()

    def test_4_kick_from_the_table_asks_first(self):
        self.named("button", "Refresh").click()
        # The guest never leaves on its own: the one row sure to be there.
        self.named("button", f"Kick {HOSTILE_PLAYER}").click()
        dialog = self.driver.find_element(By.ID, "confirm")
        self.wait(lambda: dialog.is_displayed(), "no confirmation asked")
        self.assertEqual(self.driver.find_element(By.ID, "confirm-text").text, f"Kick {HOSTILE_PLAYER}?")
        self.named("button", "Cancel").click()
        self.named("button", f"Kick {HOSTILE_PLAYER}").click()
        self.wait(lambda: dialog.is_displayed(), "no confirmation asked")
        self.named("dialog button", "Kick").click()
        self.wait_for_line(f"ada: /kick {HOSTILE_PLAYER}", "admin")
        self.wait_for_line(f"{HOSTILE_PLAYER} was kicked by the admin.", "server")
        kicks = [text for _, text in self.console_lines() if text.startswith("ada: /kick")]
        self.assertEqual(len(kicks), 1)  # Cancel sent nothing
        self.log_out()

    def test_5_a_role_is_denied_what_it_may_not_send(self):
        self.log_in("mo", "mod-password")
        self.send_command("SHUTDOWN")
        self.wait_for_line("Not allowed for moderator: SHUTDOWN", "note")
        self.assertEqual(self.relay.demo.poll(), None)  # the server still runs

    def test_6_a_removed_users_open_page_ends(self):
        self.named("[role=log]", "Console")
        self.relay.command("user", "remove", "mo")
        error = self.driver.find_element(By.ID, "login-error")
        self.wait(lambda: error.is_displayed() and error.text.startswith("Your session has ended"),
                  "the page of a removed user stayed open")
        self.named("button", "Log in")

    def test_7_a_second_factor_is_asked_for_after_the_password(self):
        self.relay.command("user", "add", "tom", "--role", "owner",
                           "--password-file", self.relay.write("tom.pw", "tom-password\n"))
        key = re.search(r"^Key:  ([A-Z2-7 ]+)$", self.relay.command("user", "totp", "tom"), re.M)[1].replace(" ", "")
        self.log_in("tom", "tom-password")
        code = self.named("input", "Code")
        error = self.driver.find_element(By.ID, "login-error")
        self.wait(lambda: error.text.startswith("Enter the code from your authenticator app"), "no code asked for")
        # A wrong code: refused as a wrong password, and the form starts over.
        wrong = "000000" if totp(key) != "000000" else "111111"
        code.send_keys(wrong)
        self.named("button", "Log in").click()
        self.wait(lambda: error.text == "Invalid server password. Cannot login.", "no rejection of a wrong code")
        self.wait(lambda: not code.is_displayed(), "the Code field stayed after a failure")
        self.named("input", "Password").send_keys("tom-password")
        self.named("button", "Log in").click()
        self.named("input", "Code").send_keys(totp(key) + Keys.ENTER)
        self.named("[role=log]", "Console")
        self.wait(lambda: "tom (owner)" in self.driver.find_element(By.ID, "who").text, "tom is not logged in")
        self.log_out()


if __name__ == "__main__":
    unittest.main(verbosity=2)
