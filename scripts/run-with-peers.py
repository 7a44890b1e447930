#!/usr/bin/python3
"""make run: the controller in ./run with a stand-in for everything that is
not on this machine, all on loopback and ptys and stopped when the
controller ends:
  - the cloud router and the auth server of tests/peers, the auth server
    signing with the development master key that `make run` made once
    (run/dev-master.pem), which only the program `make run` builds trusts;
  - the I/O board on a pty where the controller looks for "/dev/ttyUSB4";
  - the front panel's bridge on "/dev/ttyUSB3", its display kept as a
    picture in run/panel.png;
  - the status LEDs and the push button as sysfs GPIO files under
    run/root/sys/class/gpio; the LEDs' states are printed as they change
    and the key "b" presses the button.
Platform paths reach run/root through VEXA_ROOT.

  run-with-peers.py <controller program>            interactive (make run)
  run-with-peers.py --check <controller program>    the main job, no terminal
  run-with-peers.py --claim <code>                  claims the running
                                                    controller with the
                                                    stand-in app

--check starts the same and waits (bounded) for every step of the main job
in turn; it stops everything and exits 0, or 1 naming the first step that
did not come.
"""
import argparse
import ctypes
import fcntl
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import termios
import time
import tty
import uuid

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(HERE, "tests", "peers")
RUN = os.path.join(HERE, "run")
ROOT = os.path.join(RUN, "root")
GPIO = os.path.join(ROOT, "sys", "class", "gpio")
SESSION = os.path.join(RUN, "session.json")
PANEL_PNG = os.path.join(RUN, "panel.png")
MASTER_KEY = os.path.join(RUN, "dev-master.pem")
PYTHON = "/usr/bin/python3"
AUTH_KEEP = os.path.join(RUN, "auth-server")
AUTH_SERVER_ID = "53455256-0000-0000-0000-ba997c1990e9"

# The board's lines: the LEDs by what they show, the button active-low (the
# kernel shows "1" while it is pressed).
LEDS = (("cloud", 23), ("owner", 18), ("window", 22))
BUTTON = 24
BUTTON_KEY = "b"
PRESS_S = 0.2

# The I/O board's channels: a relay output, a digital and an analog input.
CHANNELS = [{"type": 3, "direction": 2, "name": "DO1"},
            {"type": 2, "direction": 1, "name": "DI1"},
            {"type": 5, "direction": 1, "name": "AI1"}]

# What a start may take on a slow machine; each step of the check waits
# at most this long.
STEP_S = 90.0
START_S = 20.0

START_LINE = re.compile(r"VexaController \d+ starting")

PR_CAPBSET_DROP = 24
CAP_SYS_TIME = 25


def say(text):
    print("[run] " + text, flush=True)


def rel(path):
    return os.path.relpath(path, os.getcwd())


def wait_line(path, prefix, seconds, alive=None):
    """The rest of the first line of the file that starts with prefix; None
    after seconds, or once alive() says the writer ended."""
    end = time.monotonic() + seconds
    while True:
        try:
            with open(path, errors="replace") as f:
                for line in f:
                    if line.startswith(prefix):
                        return line[len(prefix):].rstrip("\n")
        except FileNotFoundError:
            pass
        if time.monotonic() >= end or (alive is not None and not alive()):
            return None
        time.sleep(0.1)


class Peer:
    """One stand-in of tests/peers, its output in run/<name>.log."""

    def __init__(self, name, script, args):
        self.name = name
        self.log = os.path.join(RUN, name + ".log")
        with open(self.log, "w") as out:
            self.process = subprocess.Popen([PYTHON, os.path.join(PEERS, script)] + args, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=subprocess.STDOUT, cwd=RUN, start_new_session=True)

    def alive(self):
        return self.process.poll() is None

    def line(self, prefix, seconds=START_S):
        value = wait_line(self.log, prefix + " ", seconds, self.alive)
        if value is None:
            raise SystemExit("the stand-in %s did not start (%s)" % (self.name, rel(self.log)))
        return value

    def stop(self):
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Control:
    """A stand-in's control connection: one line a command, one line back."""

    def __init__(self, address):
        family = socket.AF_UNIX if isinstance(address, str) else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.connect(address)
        self.sock.settimeout(10)
        self.pending = b""

    def ask(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while b"\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                return ""
            self.pending += chunk
        answer, self.pending = self.pending.split(b"\n", 1)
        return answer.decode()


def pty_peer(name, script, device, args):
    """A stand-in on a pty, reached by the controller at device (under run/root)."""
    sock = os.path.join(RUN, name + ".sock")
    if os.path.exists(sock):
        os.unlink(sock)
    peer = Peer(name, script, ["--control", sock] + args)
    pty = peer.line("PTY")
    peer.line("CONTROL")
    link = os.path.join(ROOT, device.lstrip("/"))
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(pty, link)
    return peer, Control(sock)


def make_gpio_lines():
    """The sysfs files the kernel would show once the lines are exported."""
    os.makedirs(GPIO, exist_ok=True)
    open(os.path.join(GPIO, "export"), "a").close()
    for gpio in [g for _, g in LEDS] + [BUTTON]:
        line = os.path.join(GPIO, "gpio%d" % gpio)
        os.makedirs(line, exist_ok=True)
        for name, text in (("direction", "in"), ("active_low", "0"), ("value", "0")):
            with open(os.path.join(line, name), "w") as f:
                f.write(text)


def gpio_level(gpio):
    try:
        with open(os.path.join(GPIO, "gpio%d" % gpio, "value")) as f:
            return f.read(1) == "1"
    except OSError:
        return False


def set_button(pressed):
    """In place, as sysfs does: the controller never reads an empty file."""
    fd = os.open(os.path.join(GPIO, "gpio%d" % BUTTON, "value"), os.O_WRONLY)
    os.pwrite(fd, b"1" if pressed else b"0", 0)
    os.close(fd)


class LedWatch:
    """The LEDs' modes as a person sees them: a line that changed at least
    twice in the last 1.2 s blinks, else it shows its level. A change is
    printed once it held for 0.7 s, so that a blink's start or end is not
    shown as a level on the way."""
    WINDOW_S = 1.2
    STABLE_S = 0.7

    def __init__(self):
        self.levels = {g: None for _, g in LEDS}
        self.changes = {g: [] for _, g in LEDS}
        self.seen = None
        self.seen_since = 0.0
        self.shown = None

    def modes(self, now):
        for _, gpio in LEDS:
            level = gpio_level(gpio)
            if self.levels[gpio] is not None and level != self.levels[gpio]:
                self.changes[gpio].append(now)
            self.levels[gpio] = level
            self.changes[gpio] = [t for t in self.changes[gpio] if now - t <= self.WINDOW_S]
        return tuple("blinking" if len(self.changes[g]) >= 2 else "on" if self.levels[g] else "off"
                     for _, g in LEDS)

    def step(self):
        """A line when the modes changed."""
        now = time.monotonic()
        modes = self.modes(now)
        if modes != self.seen:
            self.seen, self.seen_since = modes, now
        if modes != self.shown and now - self.seen_since >= self.STABLE_S:
            self.shown = modes
            say("LEDs: " + ", ".join("%s %s" % (name, mode) for (name, _), mode in zip(LEDS, modes)))


def keep_clock_right():
    """In the controller's child before exec: the program may set the system
    clock (from the cloud, a time server or the board's clock); run here it
    must never move this machine's. Without CAP_SYS_TIME in the bounding set
    no exec gives it back."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0 and os.geteuid() == 0:
        os._exit(125)


def certify_device():
    """The factory's step: the controller's own key record (made at its
    first start, signed by itself) signed with the master key, the
    development one here, so that the controller holds an attestation
    certificate from its next start on; the stand-in cloud holds the same."""
    device = device_id()
    if not device:
        return
    sys.path.insert(0, PEERS)
    import auth_server as a
    path = os.path.join(ROOT, "etc", "vexa", "certs", str(uuid.UUID(device)) + ".public")
    try:
        with open(path, "rb") as f:
            record, _ = a.Record.from_bytes(f.read())
    except (OSError, ValueError, IndexError):
        return
    if record.signer != uuid.UUID(a.MASTER_ID).bytes:
        record = a.Record(str(uuid.UUID(bytes=record.id)), record.public_key, record.key_type, record.mail.decode(),
                          record.expiry).sign(a.MASTER_ID, a.load_key(MASTER_KEY))
        fd = os.open(path + ".part", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(record.to_bytes())
        os.replace(path + ".part", path)
    kept = os.path.join(AUTH_KEEP, "records")
    if os.path.exists(kept):
        lines = [line.strip() for line in open(kept) if line.strip()]
        lines = [line for line in lines if a.Record.from_bytes(bytes.fromhex(line))[0].id != record.id]
        with open(kept + ".part", "w") as f:
            f.write("".join(line + "\n" for line in lines + [record.to_bytes().hex()]))
        os.replace(kept + ".part", kept)


class Stack:
    """Everything make run starts, and its stop."""

    def __init__(self, program, console_to_file):
        self.program = program
        self.peers = []
        self.controller = None
        self.console_log = os.path.join(RUN, "console.log") if console_to_file else None
        for folder in (RUN, os.path.join(ROOT, "dev")):
            os.makedirs(folder, exist_ok=True)

    def start(self):
        self.refuse_second_run()
        router = self.add(Peer("router", "cloud_router.py", ["--port", "0"]))
        self.router_port = int(router.line("port"))
        self.forget_lost_server_key()
        certify_device()
        self.auth = self.add(Peer("auth-server", "auth_server.py",
                                  ["--router-port", str(self.router_port), "--master-key", MASTER_KEY,
                                   "--keep", AUTH_KEEP]))
        self.auth.line("ready")
        board, self.board = pty_peer("io-board", "io_board.py", "/dev/ttyUSB4",
                                     ["--real-clock", "--channels", json.dumps(CHANNELS)])
        self.add(board)
        panel, self.panel = pty_peer("panel", "panel_bridge.py", "/dev/ttyUSB3", ["--png", PANEL_PNG])
        self.add(panel)
        make_gpio_lines()
        self.keep_shelly_off_the_network()
        self.start_controller()
        # The controller drains its panel line when it opens it, then waits
        # for the bridge's hello: greet until it answers.
        self.panel.ask("greet")
        with open(SESSION, "w") as f:
            json.dump({"routerPort": self.router_port}, f)

    def refuse_second_run(self):
        """One controller to a folder: a second stack would take over the
        first one's sockets and device links before its controller quit."""
        fd = os.open(os.path.join(RUN, "VexaController.lock"), os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            raise SystemExit("a controller runs in run/ already (make run in another terminal?)")
        finally:
            os.close(fd)

    def forget_lost_server_key(self):
        """The auth server keeps its key in run/auth-server; without it, it
        makes a new one, and the one the controller kept from an earlier
        run would seal every request for a key that no longer exists."""
        if not os.path.exists(os.path.join(AUTH_KEEP, "server.pem")):
            kept = os.path.join(ROOT, "etc", "vexa", "certs", AUTH_SERVER_ID + ".public")
            if os.path.exists(kept):
                os.unlink(kept)

    def add(self, peer):
        self.peers.append(peer)
        return peer

    def keep_shelly_off_the_network(self):
        """The Shelly service would scan this machine's real network, where
        no stand-in is: it starts disabled here unless set otherwise."""
        folder = os.path.join(RUN, "apps", "b6d2e7a1-9c34-4f81-bf2a-7e1c5d3a9088")
        config = os.path.join(folder, "config.json")
        if not os.path.exists(config):
            os.makedirs(folder, exist_ok=True)
            with open(config, "w") as f:
                f.write('{"version": 1, "enabled": false, "app": {}}\n')

    def start_controller(self):
        # Its keys come through a pty of ours, so that the button's key
        # never reaches it; its console is this terminal, or a log file.
        self.keys, slave = os.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[3] &= ~(termios.ICANON | termios.ECHO)
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        env = dict(os.environ, VEXA_ROOT=ROOT)
        out = open(self.console_log, "w") if self.console_log else None
        self.controller = subprocess.Popen(
            [self.program, "rp-router=127.0.0.1", "rp-router-port=%d" % self.router_port], stdin=slave,
            stdout=out, stderr=subprocess.STDOUT if out else None, cwd=RUN, env=env, start_new_session=True,
            preexec_fn=keep_clock_right)
        os.close(slave)
        if out:
            out.close()

    def send_key(self, key):
        os.write(self.keys, key.encode())

    def drain_keys(self):
        """What the controller's terminal echoes is dropped."""
        while select.select([self.keys], [], [], 0)[0]:
            try:
                if not os.read(self.keys, 4096):
                    return
            except OSError:
                return

    def stop(self):
        if self.controller and self.controller.poll() is None:
            self.send_key("q")
            try:
                self.controller.wait(15)
            except subprocess.TimeoutExpired:
                self.controller.terminate()
                self.controller.wait()
        for peer in reversed(self.peers):
            peer.stop()
        router_log = os.path.join(RUN, "router.log")
        if os.path.exists(router_log):
            lines = open(router_log, errors="replace").read().splitlines()
            count = lambda word: sum(1 for line in lines if line.startswith(word + " "))
            say("stand-in cloud router: %d connections, %d heartbeats, %d central-data uploads" %
                (count("connect"), count("heartbeat"), count("data")))


# The steps of the main job, in the order they come: a name for the report
# and a test of the running stack.
def board_up(stack):
    stats = stack.board.ask("stats")
    if not stats.startswith("ok "):
        return False
    stats = json.loads(stats[3:])
    return stats["requests"].get("Peripheral", 0) >= len(CHANNELS) and stats["valueFrames"] > 0 and \
        stats["bad"] == 0


def panel_lines():
    """The lines of text on the panel's picture, as a person reads them."""
    result = subprocess.run([PYTHON, os.path.join(PEERS, "panel_code.py"), "--lines", PANEL_PNG],
                            capture_output=True, text=True)
    return result.stdout.splitlines() if result.returncode == 0 else []


def panel_code():
    """The setup code the panel shows, or None."""
    result = subprocess.run([PYTHON, os.path.join(PEERS, "panel_code.py"), PANEL_PNG], capture_output=True,
                            text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def log_has(name, prefix):
    return wait_line(os.path.join(RUN, name), prefix, 0) is not None


STEPS = (
    ("the controller logged in at the stand-in router", lambda s: log_has("router.log", "connect ")),
    ("its heartbeats answered", lambda s: log_has("router.log", "heartbeat ")),
    ("the auth session encrypted", lambda s: log_has("auth-server.log", "encrypt ok ")),
    ("the I/O board up with its channels", board_up),
    ("the panel showing its home page", lambda s: len(panel_lines()) > 0 and panel_code() is None),
)


def wait_for(stack, done, seconds=STEP_S):
    """True once done(stack) holds; False after seconds or when the
    controller ended."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if stack.controller.poll() is not None:
            return False
        if done(stack):
            return True
        stack.drain_keys()
        time.sleep(0.2)
    return False


def device_id():
    """The controller's packed device id (32 hex digits), from its device
    configuration document; None before it wrote one."""
    try:
        with open(os.path.join(RUN, "config.json")) as f:
            return json.load(f)["id"].replace("-", "")
    except (OSError, ValueError, KeyError, AttributeError):
        return None


def claim(code):
    """The stand-in app claims the running controller with the code the
    panel shows, through the router: the new owner's id, or None with the
    app's lines printed."""
    try:
        with open(SESSION) as f:
            port = json.load(f)["routerPort"]
    except (OSError, ValueError, KeyError):
        raise SystemExit("no controller runs here (start it with make run)")
    device = device_id()
    if not device:
        raise SystemExit("the controller has not written its device id yet (run/config.json)")
    owner = str(uuid.uuid4())
    result = subprocess.run([PYTHON, os.path.join(PEERS, "enrol_app.py"), "--router-port", str(port), "--code",
                             code.replace("-", "").upper(), "--device-id", device, "--app-id", str(uuid.uuid4()),
                             "--owner-id", owner, "--mail", "owner@example.com",
                             "--key-out", os.path.join(RUN, "owner.pem")],
                            capture_output=True, text=True, timeout=120)
    lines = result.stdout.splitlines()
    if "claimack 0 %s" % owner in lines:
        return owner
    for line in lines + result.stderr.splitlines():
        say("app: " + line)
    return None


CLAIM_COMMAND = "scripts/run-with-peers.py --claim "
CLAIMED = "the stand-in app is the controller's owner "


def banner():
    say("controller log: run/N_cur.log; the stand-ins': run/router.log, run/auth-server.log, run/io-board.log, "
        "run/panel.log")
    say("the front panel: run/panel.png (redrawn as it changes)")
    say("keys: %s presses the push button (it opens the claim window: a code shows on the panel), "
        "q quits, s task statistics, c clears the screen" % BUTTON_KEY)
    say("claim this controller with the stand-in app: " + CLAIM_COMMAND + "<the code on the panel>")


class Progress:
    """The steps of the main job told as they come, twice a second, then
    the banner; after the patience of a step, the banner comes anyway, with
    the step that is missing."""
    PERIOD_S = 0.5

    def __init__(self):
        self.next = 0
        self.started = time.monotonic()
        self.due = 0.0
        self.deadline = self.started + STEP_S

    def step(self, stack):
        now = time.monotonic()
        if self.next > len(STEPS) or now < self.due:
            return
        self.due = now + self.PERIOD_S
        while self.next < len(STEPS) and STEPS[self.next][1](stack):
            say("ok: %s (%.1f s)" % (STEPS[self.next][0], now - self.started))
            self.next += 1
            self.deadline = now + STEP_S
        if self.next < len(STEPS) and now < self.deadline:
            return
        if self.next < len(STEPS):
            say("not yet: %s (see the logs)" % STEPS[self.next][0])
        banner()
        self.next = len(STEPS) + 1


def run_interactive(stack):
    """The controller's console on this terminal, our keys passed on to it
    but the button's; ends when the controller does."""
    terminal = sys.stdin.isatty()
    saved = termios.tcgetattr(sys.stdin) if terminal else None
    leds = LedWatch()
    release = None
    try:
        if terminal:
            tty.setcbreak(sys.stdin.fileno())
        progress = Progress()
        while stack.controller.poll() is None:
            watched = [stack.keys] + ([sys.stdin] if terminal else [])
            for r in select.select(watched, [], [], 0.05)[0]:
                if r is stack.keys:
                    stack.drain_keys()
                    continue
                key = os.read(sys.stdin.fileno(), 1).decode(errors="replace")
                if key == BUTTON_KEY:
                    set_button(True)
                    release = time.monotonic() + PRESS_S
                    say("button pressed")
                elif key:
                    stack.send_key(key)
            if release is not None and time.monotonic() >= release:
                set_button(False)
                release = None
            leds.step()
            progress.step(stack)
    except KeyboardInterrupt:
        pass
    finally:
        if saved is not None:
            termios.tcsetattr(sys.stdin, termios.TCSANOW, saved)
    return 0


def press_button(stack):
    set_button(True)
    time.sleep(PRESS_S)
    set_button(False)


def run_check(stack):
    """Every step of the main job in turn, then the claim a newcomer makes:
    0, or 1 naming the first step that did not come."""
    started = time.monotonic()
    for name, done in STEPS:
        if not wait_for(stack, done):
            return fail(stack, name)
        say("ok: %s (%.1f s)" % (name, time.monotonic() - started))
    press_button(stack)
    codes = []

    def code_shown(stack):
        codes.append(panel_code())
        return codes[-1] is not None
    if not wait_for(stack, code_shown, 30):
        return fail(stack, "a code on run/panel.png after the button's press")
    say("ok: the button opened the claim window, the panel shows a code (%.1f s)" % (time.monotonic() - started))
    # the very command the banner prints, as a newcomer types it
    claimed = subprocess.run(CLAIM_COMMAND.split() + [codes[-1]], cwd=HERE, capture_output=True, text=True)
    sys.stdout.write(claimed.stdout)
    owner = [line for line in claimed.stdout.splitlines() if CLAIMED in line]
    if claimed.returncode != 0 or not owner:
        return fail(stack, "the stand-in app made owner by the code on the panel")
    say("ok: the claim command made the stand-in app an owner (%.1f s)" % (time.monotonic() - started))
    return 0


def this_start_errors():
    """The ERR lines the controller logged since it started this time."""
    try:
        lines = open(os.path.join(RUN, "N_cur.log"), errors="replace").read().splitlines()
    except OSError:
        return []
    starts = [i for i, line in enumerate(lines) if START_LINE.search(line)]
    return [line for line in lines[starts[-1] if starts else 0:] if "{ERR}" in line]


def fail(stack, step):
    ended = stack.controller.poll()
    say("FAILED: %s did not come%s; the console's last lines (all in %s):" % (
        step, "" if ended is None else " (the controller ended with %d)" % ended, rel(stack.console_log)))
    with open(stack.console_log, errors="replace") as f:
        for line in f.read().splitlines()[-30:]:
            print("    " + line)
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="the main job without a terminal")
    parser.add_argument("--claim", metavar="CODE", help="claims the running controller with this code")
    parser.add_argument("program", nargs="?")
    args = parser.parse_args()
    if args.claim:
        owner = claim(args.claim)
        if owner:
            say(CLAIMED + "%s (its key: run/owner.pem)" % owner)
        return 0 if owner else 1
    if not args.program:
        parser.error("the controller program is missing")
    if not os.path.exists(MASTER_KEY):
        raise SystemExit("no development master key at %s (make run makes it)" % rel(MASTER_KEY))
    stack = Stack(os.path.abspath(args.program), args.check)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        stack.start()
        status = run_check(stack) if args.check else run_interactive(stack)
    finally:
        stack.stop()
    if args.check:
        # the log file is whole once the controller stopped
        for line in this_start_errors():
            say("logged: " + line)
    return status


if __name__ == "__main__":
    sys.exit(main())
