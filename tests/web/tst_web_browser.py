#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The relay's web console in Debian's Chromium, headless, through selenium.

Starts the demo server (with a player whose name is markup) and the relay
with [web] as processes in a scratch folder, then drives the page by the
accessible names a screen reader also meets ("Name", "Password", "Code", "Log in",
"Console", "Command", "Players", "Refresh", "Admins").

    tst_web_browser.py RELAY DEMO_SERVER [SCREENSHOT_DIR [NPM_DIR]]

The accessibility check runs axe-core in the page, at the version that
tests/web/package-lock.json pins, installed with `npm ci` into NPM_DIR (a
folder of the build tree) when it is not there yet; without npm or the
registry that check fails, it does not skip.

Exits 77 (CTest's skip) only when Chromium, its driver or selenium is
absent; every other trouble is a failure.
"""
import base64
import hashlib
import hmac
import json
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
    from selenium.webdriver.common.action_chains import ActionChains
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
NPM_DIR = sys.argv[4] if len(sys.argv) > 4 else None
del sys.argv[1:]
HERE = os.path.dirname(os.path.abspath(__file__))
PHONE = (390, 844)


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


def axe_source():
    """axe-core's script, installed by `npm ci` from the pinned lock file
    when the folder does not hold that version yet."""
    assert NPM_DIR, "no folder for npm given: the accessibility check needs axe-core"
    with open(os.path.join(HERE, "package-lock.json"), encoding="utf-8") as file:
        pinned = json.load(file)["packages"]["node_modules/axe-core"]["version"]
    installed = os.path.join(NPM_DIR, "node_modules", "axe-core")
    try:
        with open(os.path.join(installed, "package.json"), encoding="utf-8") as file:
            have = json.load(file)["version"]
    except OSError:
        have = None
    if have != pinned:
        npm = shutil.which("npm")
        assert npm, "npm is not installed: the accessibility check needs axe-core from the npm registry"
        os.makedirs(NPM_DIR, exist_ok=True)
        for name in ("package.json", "package-lock.json"):
            shutil.copyfile(os.path.join(HERE, name), os.path.join(NPM_DIR, name))
        done = subprocess.run([npm, "ci", "--no-audit", "--no-fund", "--ignore-scripts"], cwd=NPM_DIR,
                              capture_output=True, text=True, timeout=180)
        assert done.returncode == 0, f"npm ci of axe-core {pinned} failed:\n{done.stdout}{done.stderr}"
    with open(os.path.join(installed, "axe.min.js"), encoding="utf-8") as file:
        return file.read()


class Hop:
    """A TCP forwarder of the test's own between Chromium and the relay,
    whose connections it can cut all at once, as a proxy's restart or a
    laptop's sleep does; while cut, it closes whatever comes."""

    def __init__(self, target_port):
        self.target = target_port
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(64)
        self.url = f"http://127.0.0.1:{self.server.getsockname()[1]}/"
        self.lock = threading.Lock()
        self.open = []
        self.cutting = False
        self.accepted = 0
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            with self.lock:
                if self.cutting:
                    client.close()
                    continue
                upstream = socket.create_connection(("127.0.0.1", self.target))
                self.open += [client, upstream]
                self.accepted += 1
            for source, sink in ((client, upstream), (upstream, client)):
                threading.Thread(target=self.pump, args=(source, sink), daemon=True).start()

    @staticmethod
    def pump(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        with self.lock:
            self.cutting = True
            for end in self.open:
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                end.close()
            self.open = []

    def mend(self):
        with self.lock:
            self.cutting = False

    def close(self):
        self.server.close()
        self.cut()


class Relay:
    """The demo server and the relay in front of it, with an owner and two moderators."""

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
deny = ["SHUTDOWN", "!ban"]
[web]
listen = "127.0.0.1:0"
""")
        self.command("user", "add", "ada", "--role", "owner",
                     "--password-file", self.write("ada.pw", "right-password\n"))
        self.command("user", "add", "mo", "--role", "moderator",
                     "--password-file", self.write("mo.pw", "mod-password\n"))
        self.command("user", "add", "kim", "--role", "moderator",
                     "--password-file", self.write("kim.pw", "kim-password\n"))
        self.relay = subprocess.Popen([RELAY, "run", "--config", self.config],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.log = Log(self.relay.stderr)
        self.port = int(self.log.wait_for(r"web console on http://127\.0\.0\.1:(\d+)")[1])
        self.log.wait_for(r"logged in to the game server")
        self.url = f"http://127.0.0.1:{self.port}/"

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
        cls.driver.set_script_timeout(PATIENCE)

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

    def log_in(self, name, password, url=None):
        self.driver.get(url or self.relay.url)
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

    def fresh_login(self, name, password, url=None):
        """Logged in anew, whatever an earlier test left."""
        self.driver.get(self.relay.url)
        self.driver.delete_all_cookies()
        self.log_in(name, password, url)
        self.named("[role=log]", "Console")
        link = self.driver.find_element(By.ID, "link")
        self.wait(lambda: link.text == "live", "the page's socket did not open")

    def press(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def focused(self):
        return self.driver.switch_to.active_element

    def tab_to(self, wanted, most=80):
        """Presses Tab until the focused element is the wanted one; returns it."""
        for _ in range(most):
            self.press(Keys.TAB)
            element = self.focused()
            if wanted(element):
                return element
        self.fail("Tab never reached the element wanted")

    def line_ids(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('[role=log] p[data-id]'), p => Number(p.dataset.id));")

    def refresh_players(self, by_keys=False):
        """Refresh, and wait for the rows it brings: a click on a row about to
        be replaced would go astray. The rows of the page's first status
        come first, so that the ones waited for are the new ones."""
        rows = self.wait(lambda: self.driver.find_elements(
            By.CSS_SELECTOR, "table[aria-label=Players] tbody tr"), "no players listed")
        if by_keys:
            self.press(Keys.ENTER)
        else:
            self.named("button", "Refresh").click()
        WebDriverWait(self.driver, PATIENCE).until(staleness_of(rows[0]), "no status after Refresh")

    def player_button(self, action):
        """A row's button of this action, once the players are listed; (button, player's name)."""
        try:
            button = self.wait(lambda: next((b for b in self.driver.find_elements(
                By.CSS_SELECTOR, "table[aria-label=Players] td button") if b.text == action), None),
                f"no {action} button in the players' table")
        except Exception:
            print("the players' table:", self.driver.find_element(By.ID, "players").get_attribute("outerHTML"),
                  "the link:", self.driver.find_element(By.ID, "link").text,
                  "the last lines:", self.console_lines()[-10:], file=sys.stderr)
            raise
        return button, button.accessible_name[len(action) + 1:]

    def assert_accessible(self, view):
        """axe-core in the page: no serious or critical finding."""
        self.driver.execute_script(self.axe)
        found = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']})
              .then((result) => done({passed: result.passes.length, violations: result.violations.map((v) => ({
                id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(' '))}))}))
              .catch((error) => done({passed: 0, error: String(error)}));
        """)
        self.assertGreater(found["passed"], 10, f"axe-core did not run on the {view}: {found.get('error')}")
        grave = [finding for finding in found["violations"] if finding["impact"] in ("serious", "critical")]
        self.assertEqual(grave, [], f"axe-core on the {view}: {json.dumps(grave, indent=1)}")
        print(f"axe-core on the {view}: {found['passed']} rules passed, lesser findings: "
              f"{[finding['id'] for finding in found['violations']]}", file=sys.stderr)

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

    def test_7_a_dropped_socket_resumes_without_gap_or_double(self):
        hop = Hop(self.relay.port)
        try:
            self.fresh_login("ada", "right-password", hop.url)
            self.wait(lambda: len(self.line_ids()) > 3, "no live lines through the hop")
            before = max(self.line_ids())
            accepted = hop.accepted
            link = self.driver.find_element(By.ID, "link")
            hop.cut()
            self.wait(lambda: link.text != "live", "the page did not see its socket drop")
            # The demo server goes on (a step each 250 ms) while the page is away.
            time.sleep(1.5)
            hop.mend()
            self.wait(lambda: hop.accepted > accepted and link.text == "live", "the page did not reconnect")
            self.wait(lambda: max(self.line_ids()) > before + 8, "no lines after the page came back")
            ids = self.line_ids()
            self.assertEqual(ids, list(range(ids[0], ids[-1] + 1)), "a line missing or twice")
            self.assertEqual([text for cls, text in self.console_lines() if "gap" in cls.split()], [])
        finally:
            hop.close()
        self.driver.delete_all_cookies()

    def test_8_keyboard_alone(self):
        self.driver.get(self.relay.url)
        self.driver.delete_all_cookies()
        self.driver.get(self.relay.url)
        self.wait(lambda: self.focused().accessible_name == "Name", "the name field has no focus")
        self.press("ada", Keys.TAB, "right-password", Keys.ENTER)
        self.wait(lambda: self.focused().accessible_name == "Command", "the command line has no focus")
        self.press("say typed by keys alone", Keys.ENTER)
        self.wait_for_line("ada: say typed by keys alone", "admin")

        # Tab completes a command, then the players' names one after another.
        self.press("/ki", Keys.TAB)
        command = self.focused()
        self.assertEqual(command.get_attribute("value"), "/kick ")
        names = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('table[aria-label=Players] tbody td:first-child'),"
            " td => td.textContent);")
        self.assertGreater(len(names), 1)
        self.press(Keys.TAB)
        first = command.get_attribute("value")
        self.press(Keys.TAB)
        second = command.get_attribute("value")
        self.assertIn(first[len("/kick "):], names)
        self.assertIn(second[len("/kick "):], names)
        self.assertNotEqual(first, second)
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL).perform()
        self.press(Keys.BACKSPACE)
        # With nothing to complete, Tab moves on.
        self.press(Keys.TAB)
        self.assertNotEqual(self.focused().accessible_name, "Command")

        self.tab_to(lambda element: element.accessible_name == "Refresh")
        self.refresh_players(by_keys=True)
        kick = self.tab_to(lambda element: element.text == "Kick")
        label = kick.accessible_name
        player = label[len("Kick "):]
        dialog = self.driver.find_element(By.ID, "confirm")
        self.press(Keys.ENTER)
        self.wait(lambda: dialog.is_displayed(), "no confirmation asked")
        self.assertEqual(self.focused().accessible_name, "Cancel")
        self.press(Keys.ESCAPE)
        self.wait(lambda: not dialog.is_displayed(), "Escape left the dialog open")
        self.assertEqual(self.focused().accessible_name, label)  # back where it was
        self.press(Keys.ENTER)
        self.wait(lambda: dialog.is_displayed(), "no confirmation asked")
        ActionChains(self.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        self.assertEqual(self.focused().text, "Kick")
        self.press(Keys.ENTER)
        self.wait_for_line(f"ada: /kick {player}", "admin")
        kicks = [text for _, text in self.console_lines() if text == f"ada: /kick {player}"]
        self.assertEqual(len(kicks), 1)  # Escape sent nothing

        self.tab_to(lambda element: element.accessible_name == "Log out")
        self.press(Keys.ENTER)
        self.named("button", "Log in")

    def test_9a_ban_and_note_from_a_row_reach_the_relay(self):
        self.fresh_login("ada", "right-password")
        self.refresh_players()
        dialog = self.driver.find_element(By.ID, "confirm")

        # The note first: the ban may take the player off the server.
        note, player = self.player_button("Note")
        note.click()
        self.wait(lambda: dialog.is_displayed(), "no dialog for the note")
        self.named("dialog input", "Note").send_keys("alt of Kai; said <b>hi</b>")
        self.named("dialog button", "Note").click()
        self.wait(lambda: not dialog.is_displayed(), "the note's dialog stayed open")
        self.wait_for_line(f"[relay] noted on {player}", "note")

        self.named("button", f"Ban {player}").click()
        self.wait(lambda: dialog.is_displayed(), "no dialog for the ban")
        self.named("dialog input", "Duration").send_keys("2h")
        reason = self.named("dialog input", "Reason")
        reason.send_keys('said "hi" -- Kai')
        self.named("dialog button", "Ban").click()
        error = self.driver.find_element(By.ID, "confirm-error")
        self.wait(lambda: "double quote" in error.text, "a reason with a quote was not refused")
        self.assertTrue(dialog.is_displayed())
        reason.clear()
        reason.send_keys("camping at spawn")
        self.named("dialog button", "Ban").click()
        self.wait(lambda: not dialog.is_displayed(), "the ban's dialog stayed open")
        self.wait(lambda: any(cls == "line note" and text.startswith(f"[relay] banned {player} until ")
                              and text.endswith(": camping at spawn") for cls, text in self.console_lines()),
                  "the relay did not answer the ban")
        bans = [line.split("\t") for line in self.relay.command("ban", "list").splitlines()]
        self.assertIn([player, "camping at spawn"], [[ban[0], ban[-1]] for ban in bans if len(ban) > 1])
        self.assertEqual([line for line in self.relay.log.lines if '"!' in line and "sent" in line], [])
        self.log_out()

    def test_9b_a_role_that_may_not_ban_sees_no_ban_button(self):
        self.fresh_login("kim", "kim-password")
        self.refresh_players()
        self.player_button("Kick")
        texts = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('table[aria-label=Players] td button'), b => b.textContent);")
        self.assertEqual(set(texts), {"Kick", "Admin", "Note"})
        self.send_command("!ban x")
        self.wait_for_line("Not allowed for moderator: !ban x", "note")
        self.log_out()

    def test_9c_no_serious_accessibility_finding(self):
        self.axe = axe_source()
        self.driver.get(self.relay.url)
        self.driver.delete_all_cookies()
        self.driver.get(self.relay.url)
        self.named("button", "Log in")
        self.assert_accessible("login view")
        self.log_in("ada", "right-password")
        self.refresh_players()
        self.player_button("Ban")
        self.wait(lambda: len(self.console_lines()) > 3, "no lines to check")
        self.assert_accessible("console view")
        self.player_button("Ban")[0].click()
        self.assert_accessible("Ban dialog")
        self.screenshot_as_is("web-console-ban.png", "")
        self.press(Keys.ESCAPE)
        self.log_out()

    def test_9d_everything_in_reach_on_a_desktop_and_a_phone(self):
        self.fresh_login("ada", "right-password")
        self.refresh_players()
        self.player_button("Kick")
        width, height = PHONE
        # Nothing sticks out of the page sideways, nor out of its panel, where it would be cut off.
        outside = """
            const page = document.scrollingElement;
            const out = Array.from(document.querySelectorAll('main button, main input, main td')).filter((element) => {
              const box = element.getBoundingClientRect();
              const panel = element.closest('section, form').getBoundingClientRect();
              return box.width > 0 && (box.left < panel.left - 1 || box.right > panel.right + 1);
            }).map((element) => element.getAttribute('aria-label') || element.id || element.textContent);
            return {scroll: page.scrollWidth - page.clientWidth, out: out.slice(0, 10)};"""
        self.assertEqual(self.driver.execute_script(outside), {"scroll": 0, "out": []})
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": True})
        try:
            self.assertEqual(self.driver.execute_script(outside), {"scroll": 0, "out": []})
            for css, name in (("[role=log]", "Console"), ("input", "Command"), ("table", "Players")):
                self.named(css, name)
            self.screenshot_as_is("web-console-phone-players.png",
                                  "document.querySelector('table[aria-label=Players]').scrollIntoView()")
        finally:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.log_out()

    def test_9e_a_first_load_is_under_200_kB(self):
        self.driver.get(self.relay.url)
        self.driver.delete_all_cookies()
        self.driver.get(self.relay.url)
        self.named("button", "Log in")
        sizes = self.driver.execute_script("""
            return [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
              .map((entry) => [entry.name, entry.transferSize]);""")
        total = sum(size for _, size in sizes)
        self.assertGreater(total, 10 * 1000, sizes)  # the page, its script and style all counted
        self.assertLess(total, 200 * 1000, sizes)

    def screenshot_as_is(self, name, script):
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        self.driver.execute_script(script)
        self.driver.save_screenshot(os.path.join(SHOTS, name))

    def test_9e_the_log_searched_in_the_page_shows_markup_as_text(self):
        self.log_in("ada", "right-password")
        self.named("[role=log]", "Console")
        self.named("summary", "Log").click()
        log = self.named("section", "Log")
        text = self.named("input", "Text")
        text.send_keys("onerror")
        search = self.named("section[aria-label=Log] button", "Search")
        rows = log.find_element(By.CSS_SELECTOR, "ol[aria-label='Log rows']")
        # The line of test 3 reaches the store within its flush interval: search until it is there.
        def found():
            search.click()
            time.sleep(0.3)
            return any(HOSTILE_LINE in row.get_attribute("textContent")
                       for row in rows.find_elements(By.TAG_NAME, "li"))
        self.wait(found, "the hostile line is not found in the log")
        self.assertEqual(log.find_elements(By.CSS_SELECTOR, "img, svg"), [])
        self.assertTrue(self.no_alert())
        # Nothing in the store section runs sideways on a phone.
        self.driver.set_window_size(390, 844)
        try:
            overflow = self.driver.execute_script(
                "return document.documentElement.scrollWidth - document.documentElement.clientWidth;")
            self.assertLessEqual(overflow, 0)
        finally:
            self.driver.set_window_size(1280, 900)
        self.log_out()

    def test_9f_a_second_factor_is_asked_for_after_the_password(self):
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

    def test_9g_a_search_answered_late_does_not_overwrite_a_newer_one(self):
        self.log_in("ada", "right-password")
        self.named("[role=log]", "Console")
        self.named("summary", "Player").click()
        said = self.named("section", "Player").find_element(By.CSS_SELECTOR, ".store-said")
        # The first search's answer is held in the page until the second one's is shown.
        self.driver.execute_script("""
            const plain = window.fetch;
            window.heldBack = [];
            window.fetch = (url, options) => {
              const answer = plain(url, options);
              if (!String(url).includes('name=Slowpoke')) return answer;
              return new Promise((done) => window.heldBack.push(() => done(answer)));
            };""")
        name = self.named("input", "Player name")
        search = self.named("section[aria-label=Player] button", "Search")
        name.send_keys("Slowpoke")
        search.click()
        self.wait(lambda: self.driver.execute_script("return window.heldBack.length;") == 1, "no search held")
        name.clear()
        name.send_keys("Quickly")
        search.click()
        self.wait(lambda: said.text.startswith("No player Quickly"), "the second search is not answered")
        # The first answer let go, and time for the page to take it in.
        self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.heldBack.forEach((release) => release());
            setTimeout(done, 500);""")
        self.assertTrue(said.text.startswith("No player Quickly"), said.text)
        self.log_out()


if __name__ == "__main__":
    unittest.main(verbosity=2)
