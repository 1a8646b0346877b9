"""Shaped text benchmark (run by bench/text_bench.sh under Xvfb).

For each launcher program (the build's, and a baseline one when given):
  - start to first presented frame and peak resident memory of a --shot run, signed in to
    a stand-in lobby with friends whose names are in every script and release notes in six;
  - frames per second and CPU seconds per second while a name mixing Latin and Arabic is
    typed into the sign-in form at 20 characters a second.
Frames are counted by bench/frame_counter.so, preloaded."""

import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.parse

NAMES = ["Ελένη Παπαδοπούλου", "王小明", "山田花子", "محمد علي", "שרה כהן",
         "प्रिया शर्मा", "สมศักดิ์", "Zoë 🎮", "Ahmed محمد 2"]
NOTES = ["Nowa mapa: Żuławy — příliš žluťoučký kůň úpěl ďábelské ódy",
         "Новая карта; Ξεσκεπάζω την ψυχοφθόρα βδελυγμία",
         "新地图：盐沼之湾，潮汐与沙洲",
         "خريطة جديدة: خليج الملح — שלום לכולם"]
TYPED = "Ahmed محمد علي Zoë "
CLOSED = "http://127.0.0.1:9"


def frame_times(log):
    try:
        with open(log) as f:
            return [float(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        rest = f.read().rsplit(")", 1)[1].split()
    return (int(rest[11]) + int(rest[12])) / os.sysconf("SC_CLK_TCK")


class Bench:
    def __init__(self, build, work):
        self.build = build
        self.work = work
        self.counter = os.path.join(build, "bench", "frame_counter.so")

    def env(self, home, update_url, lobby_url, log):
        e = dict(os.environ)
        e.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "KESTRUNE_UPDATE_URL": update_url,
                  "KESTRUNE_LOBBY_URL": lobby_url, "KESTRUNE_FRAME_LOG": log, "LD_PRELOAD": self.counter,
                  "KESTRUNE_SCALE": "1"})
        return e

    def first_frame_and_memory(self, launcher, tag, url, server):
        home = os.path.join(self.work, tag)
        data = os.path.join(home, "data", "kestrune")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "account.json"), "w") as f:
            json.dump({"name": "ada", "token": "t-1"}, f)
        log = os.path.join(home, "frames.log")
        server.served.clear()
        started = time.monotonic()
        p = subprocess.Popen([launcher, "--shot", "3", os.path.join(home, "shot.png")],
                             env=self.env(home, url, url + "/kestrune", log),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(p.pid, 0)
        frames = frame_times(log)
        shutil.rmtree(home, ignore_errors=True)
        # The first frame drawn after the friends and the notes arrived: the one that shapes
        # them and bakes their glyphs.
        arrived = [server.served.get(k) for k in ("/kestrune/api/state", "/linux/manifest.json")]
        if None in arrived:
            return -1.0, -1.0, usage.ru_maxrss / 1024.0
        since = max(arrived) - started
        after = [t for t in frames if t > since]
        shown = after[0] - since if after else -1.0
        return (frames[0] if frames else -1.0), shown, usage.ru_maxrss / 1024.0

    def typing(self, launcher, tag):
        home = os.path.join(self.work, tag)
        os.makedirs(os.path.join(home, "data", "kestrune"), exist_ok=True)
        log = os.path.join(home, "frames.log")
        started = time.monotonic()
        p = subprocess.Popen([launcher], env=self.env(home, CLOSED, CLOSED, log),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = subprocess.run(["xdotool", "search", "--sync", "--name", "Kestrune"], capture_output=True,
                                    text=True, timeout=20).stdout.split()[0]
            time.sleep(1.5)
            subprocess.run(["xdotool", "mousemove", "--window", window, "970", "123", "click", "1"], check=True)
            time.sleep(0.5)
            cpu0, t0 = cpu_seconds(p.pid), time.monotonic() - started
            subprocess.run(["xdotool", "type", "--delay", "50", TYPED * 5], check=True)
            cpu1, t1 = cpu_seconds(p.pid), time.monotonic() - started
        finally:
            p.terminate()
            p.wait()
        frames = [t for t in frame_times(log) if t0 <= t <= t1]
        shutil.rmtree(home, ignore_errors=True)
        return len(frames) / (t1 - t0), (cpu1 - cpu0) / (t1 - t0)


class StandIn(http.server.ThreadingHTTPServer):
    """The release server and a lobby whose state names friends in every script (the dev
    lobby takes ASCII names only): the state is answered at once for a first poll and held
    for the next, as a lobby does."""
    daemon_threads = True
    served = {}  # path -> when it was first answered (time.monotonic)

    def handle_error(self, request, client_address):
        pass  # a launcher that exits while its poll is held


def start_lobby(build, work):
    game = os.path.join(work, "game")
    releases = os.path.join(work, "releases")
    os.makedirs(game, exist_ok=True)
    shutil.copy(os.path.join(build, "bin", "kestrune-demo-game"), game)
    cmd = [os.path.join(build, "bin", "kestrune-publish"), "--game-dir", game, "--game", "kestrune-demo-game",
           "--launcher", os.path.join(build, "bin", "kestrune-launcher"), "--version", "0.1.0-bench",
           "--platform", "linux", "--out", releases]
    for n in NOTES:
        cmd += ["--note", n]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    statuses = ["online", "in_game", "offline", "in_party"]
    state = json.dumps({"version": 1, "name": "ada",
                        "friends": [{"name": n, "status": statuses[i % 4]} for i, n in enumerate(NAMES)],
                        "requests_in": [], "requests_out": [], "invites": [], "party": None, "game": None}).encode()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=releases, **kwargs)

        def log_message(self, *args):
            pass

        def do_GET(self):
            url = urllib.parse.urlparse(self.path)
            if url.path != "/kestrune/api/state":
                super().do_GET()
                self.server.served.setdefault(url.path, time.monotonic())
                return
            if urllib.parse.parse_qs(url.query).get("seen", ["0"])[0] != "0":
                time.sleep(5)
            self.send_response(200)
            self.send_header("content-type", "application/json")
            self.send_header("content-length", str(len(state)))
            self.end_headers()
            self.wfile.write(state)
            self.server.served.setdefault(url.path, time.monotonic())

    server = StandIn(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def fixed(v, d):
    return f"{v:.{d}f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--results", default="")
    ap.add_argument("--baseline", default="")
    a = ap.parse_args()
    launchers = [("shaped", os.path.join(a.build, "bin", "kestrune-launcher"))]
    if a.baseline:
        launchers.append(("before shaping", a.baseline))
    work = os.path.abspath(tempfile.mkdtemp(prefix="text-bench-", dir=os.path.join(a.build, "bench")))
    server, url = start_lobby(a.build, work)
    b = Bench(a.build, work)
    fig = {name: {"first": [], "shown": [], "rss": [], "fps": [], "cpu": []} for name, _ in launchers}
    try:
        for run in range(1, a.runs + 1):
            for name, path in launchers:
                first, shown, rss = b.first_frame_and_memory(path, f"shot-{run}", url, server)
                fps, cpu = b.typing(path, f"typing-{run}")
                f = fig[name]
                f["first"].append(first)
                f["shown"].append(shown)
                f["rss"].append(rss)
                f["fps"].append(fps)
                f["cpu"].append(cpu)
                print(f"run {run}, {name}: first frame {first:.3f} s, names and notes {shown:.3f} s after they arrived, peak {rss:.1f} MiB; typing {fps:.1f} frames/s, "
                      f"{cpu:.3f} CPU s/s", flush=True)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    rows = []

    def row(measure, target, values, d):
        rows.append(f"| {measure} | {target} | {fixed(min(values), d)} | {fixed(statistics.median(values), d)} | "
                    + ", ".join(fixed(v, d) for v in values) + " |")

    for name, _ in launchers:
        f = fig[name]
        row(f"start to first frame, signed in (s), {name}", "", f["first"], 3)
        row(f"names and notes in every script arrived to the frame showing them (s), {name}", "", f["shown"], 3)
        row(f"peak resident memory, friends in every script (MiB), {name}", "", f["rss"], 1)
        row(f"frames per second while typing 20 characters a second, {name}", "", f["fps"], 1)
        row(f"CPU seconds per second while typing, {name}", "", f["cpu"], 3)
    if a.baseline:
        s, o = fig["shaped"], fig["before shaping"]
        row("start to first frame, shaped / before shaping", "≤ 1.2",
            [x / y for x, y in zip(s["first"], o["first"])], 2)
        row("arrived to shown, shaped / before shaping", "≤ 1.2", [x / y for x, y in zip(s["shown"], o["shown"])], 2)
        row("peak resident memory, shaped / before shaping", "≤ 1.2", [x / y for x, y in zip(s["rss"], o["rss"])], 2)
        row("CPU while typing, shaped / before shaping", "", [x / y if y else 0 for x, y in zip(s["cpu"], o["cpu"])], 2)
    load = " / ".join(open("/proc/loadavg").read().split()[:3])
    table = (f"### Shaped text ({a.runs} runs, {os.cpu_count()} cores, load {load})\n\n"
             "| Measure | Target | min | median | per run |\n|---|---|---|---|---|\n" + "\n".join(rows) + "\n")
    print("\n" + table)
    if a.results:
        with open(a.results, "w") as f:
            f.write(table)


if __name__ == "__main__":
    main()
