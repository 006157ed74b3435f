#!/usr/bin/python3
"""Drive Audacity 3.2 (Debian) headless against an LV2 bundle of Ombrel.

Audacity runs under `xvfb-run -a` with a private HOME, configuration and temporary folder (the
user's own Audacity settings and unsaved projects are never read or written), its mod-script-pipe
module enabled through audacity.cfg, and LV2_PATH pointing at a private copy of the bundle.
Commands go through the module's named pipes /tmp/audacity_script_pipe.to.<uid> and
/tmp/audacity_script_pipe.from.<uid>. Every wait is bounded; on any failure the process group this
script started (xvfb-run, Xvfb, Audacity) is ended and the exit status is non-zero.

Modes (each has --help):
  apply     import a WAV, apply Ombrel with a Gain, export the result (32-bit float WAV)
  latency   apply Ombrel to a test signal (destructively, or with --realtime as a real-time effect
            rendered by Export) and compare the result with ombrel-render, with and without
            latency compensation: prints how many samples late Audacity's output is and checks
            it against --expect-delay (default 0, i.e. compensated)
  classes   the LV2 class lilv reports, and where Audacity lists the plug-in in its Effect menu
            under several menu groupings (Audacity's own plug-in registry has no LV2 class)
  editor    open the effect's dialog from the Effect menu (keys through xdotool), screenshot it,
            and say whether the plug-in's own editor is embedded or Audacity built its generic
            panel (--expect-editor makes the generic panel a failure)
  exec      send raw scripting commands and print the answers (for exploring)

Diagnostics (all modes): --trace FILE preloads the shim lv2_host_shim.so (--shim, or built on
demand from lv2_host_shim.c beside this script into the work folder) into Audacity and logs every
call Audacity makes into the plug-in, the control port values and where the latency port points;
--suil-module-dir DIR makes Audacity's own setting of SUIL_MODULE_DIR use DIR (Audacity 3.2.4 sets
it to an empty string, so it never opens a plug-in's own editor; see `editor`).

Standard library only. Debian packages: audacity xvfb xauth xdotool x11-utils imagemagick
lilv-utils (lv2info), plus gcc and liblilv-dev for --trace. Only one session runs at a time per
user (the pipe names depend on the uid only); another one waits for a lock.
"""

import argparse
import base64
import errno
import fcntl
import json
import math
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

PLUGIN_URI = "https://talvex.example/plugins/ombrel"
EFFECT_NAME = "Ombrel"  # the plug-in's name: Audacity's scripting id and menu label
MOD_SCRIPT_PIPE = "/usr/lib/audacity/modules/mod-script-pipe.so"
LV2_CORE_DIR = "/usr/lib/lv2"  # LV2's own vocabulary bundles (lv2-dev): the class hierarchy
UID = os.getuid()
PIPE_TO = "/tmp/audacity_script_pipe.to.%d" % UID
PIPE_FROM = "/tmp/audacity_script_pipe.from.%d" % UID
LOCK_PATH = "/tmp/audacity_lv2_harness.%d.lock" % UID
HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 48000


class HarnessError(Exception):
    pass


def log(msg):
    print("[audacity_lv2] " + msg, flush=True)


# --------------------------------------------------------------------------------------------
# WAV files (RIFF/WAVE; PCM 16/24/32 bits and IEEE float 32/64, plain or WAVE_FORMAT_EXTENSIBLE)
# --------------------------------------------------------------------------------------------

def read_wav(path):
    """Returns (rate, channels), channels being a list of lists of floats."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise HarnessError("%s: not a RIFF/WAVE file" % path)
    pos, fmt, payload = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = body
        elif cid == b"data":
            payload = body
        pos += 8 + size + (size & 1)
    if fmt is None or payload is None or len(fmt) < 16:
        raise HarnessError("%s: no fmt or data chunk" % path)
    tag, nch, rate, _, align, bits = struct.unpack_from("<HHIIHH", fmt, 0)
    if tag == 0xFFFE and len(fmt) >= 26:
        tag = struct.unpack_from("<H", fmt, 24)[0]
    if nch < 1 or align < nch or align % nch:
        raise HarnessError("%s: bad format (%d channels, block align %d)" % (path, nch, align))
    width, frames = align // nch, len(payload) // align
    count = frames * nch
    if tag == 3 and width == 4:
        flat = struct.unpack_from("<%df" % count, payload)
    elif tag == 3 and width == 8:
        flat = struct.unpack_from("<%dd" % count, payload)
    elif tag == 1 and width == 2:
        flat = [v / 32768.0 for v in struct.unpack_from("<%dh" % count, payload)]
    elif tag == 1 and width == 4:
        flat = [v / 2147483648.0 for v in struct.unpack_from("<%di" % count, payload)]
    elif tag == 1 and width == 3:
        flat = [int.from_bytes(payload[3 * i:3 * i + 3], "little", signed=True) / 8388608.0
                for i in range(count)]
    else:
        raise HarnessError("%s: unsupported sample format (tag %d, %d bits)" % (path, tag, bits))
    return rate, [list(flat[c::nch]) for c in range(nch)]


def write_wav_float(path, rate, channels):
    nch, frames = len(channels), len(channels[0])
    inter = [channels[c][i] for i in range(frames) for c in range(nch)]
    payload = struct.pack("<%df" % len(inter), *inter)
    fmt = struct.pack("<HHIIHH", 3, nch, rate, rate * 4 * nch, 4 * nch, 32)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt +
            b"fact" + struct.pack("<II", 4, frames) +
            b"data" + struct.pack("<I", len(payload)) + payload)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def test_signal(rate=RATE, seconds=0.5):
    """Deterministic white noise of amplitude 0.3 with a 5 ms fade-in: its autocorrelation has one
    sharp peak, so the lag between two processed copies is unambiguous."""
    n, fade, state, x = int(rate * seconds), int(0.005 * rate), 12345, []
    for i in range(n):
        state = (1103515245 * state + 12345) & 0x7FFFFFFF
        v = 0.3 * (state / 0x3FFFFFFF - 1.0)
        x.append(v * i / fade if i < fade else v)
    return x


# --------------------------------------------------------------------------------------------
# Comparing signals
# --------------------------------------------------------------------------------------------

def best_lag(ref, sig, max_lag=64, window=8192):
    """The lag L for which sig[n + L] matches ref[n] best (normalised correlation), and that
    correlation."""
    n = min(window, len(ref) - 2 * max_lag, len(sig) - 2 * max_lag)
    if n <= 0:
        raise HarnessError("signals too short to compare (%d and %d samples)" % (len(ref), len(sig)))
    r = ref[max_lag:max_lag + n]
    er = math.sqrt(sum(v * v for v in r)) or 1.0
    best = (None, -2.0)
    for lag in range(-max_lag, max_lag + 1):
        s = sig[max_lag + lag:max_lag + lag + n]
        es = math.sqrt(sum(v * v for v in s)) or 1.0
        c = sum(a * b for a, b in zip(r, s)) / (er * es)
        if c > best[1]:
            best = (lag, c)
    return best


def max_diff(ref, sig, lag=0):
    """Largest |sig[n + lag] - ref[n]| where both exist, and the n where it occurs."""
    worst, at = 0.0, None
    for n in range(max(0, -lag), min(len(ref), len(sig) - lag)):
        d = abs(sig[n + lag] - ref[n])
        if d > worst:
            worst, at = d, n
    return worst, at


# --------------------------------------------------------------------------------------------
# Audacity's configuration
# --------------------------------------------------------------------------------------------

def module_datetime(path):
    # wxDateTime::FormatISOCombined() in local time, which Audacity compares with the module's
    # modification time; a mismatch makes the module "new" again, and new modules stay unloaded
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(os.stat(path).st_mtime))


def audacity_cfg(tempdir, group_by=None):
    lines = [
        "PrefsVersion=1.1.1r1",
        "[GUI]",
        "ShowSplashScreen=0",
        # an empty project is not "dirty", so Exit does not ask to save it
        "EmptyCanBeDirty=0",
        # a configuration older than 3.2 would make Audacity reset ShowSplashScreen
        "[Version]", "Major=3", "Minor=2", "Micro=4",
        # unsaved projects live in TempDir; the default (/var/tmp/audacity-<user>) is shared by all
        # sessions of the user, and a killed session's leftovers there bring up crash recovery
        "[Directories]", "TempDir=" + tempdir,
        "[Module]", "mod-script-pipe=1",
        "[ModulePath]", "mod-script-pipe=" + MOD_SCRIPT_PIPE,
        "[ModuleDateTime]", "mod-script-pipe=" + module_datetime(MOD_SCRIPT_PIPE),
        # export .wav as 32-bit float (SF_FORMAT_WAV = 0x10000, SF_FORMAT_FLOAT = 6)
        "[FileFormats]", "ExportFormat_SF1=65536",
        "[FileFormats/ExportFormat_SF1_Type]", "WAV_10000=6",
        "[Warnings]", "MixMono=0", "MixStereo=0", "MixUnknownChannels=0",
    ]
    if group_by:
        lines += ["[Effects]", "GroupBy=" + group_by]
    return "\n".join(lines) + "\n"


def lv2_author(bundle):
    """The plug-in's author as lilv reads it: Audacity's "vendor" of an LV2 effect."""
    env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(bundle)))
    try:
        r = subprocess.run(["lv2info", PLUGIN_URI], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=30)
    except OSError:
        raise HarnessError("lv2info not found (apt-get install lilv-utils)")
    m = re.search(r"^\s*Author:\s*(.+)$", r.stdout, re.M)
    if not m:
        raise HarnessError("lv2info does not know %s in %s:\n%s" % (PLUGIN_URI, bundle, r.stdout))
    return m.group(1).strip()


def effect_parameters(gain):
    # every input control port, by lv2:name with spaces as '_' (LV2Effect::LoadSettings needs all)
    return 'Enabled="1" Free_Wheeling="0" Gain="%s"' % repr(float(gain))


def gain_preset_name(gain):
    return "harness-gain-%s" % repr(float(gain)).replace(".", "_")


def plugin_settings_cfg(vendor, gains):
    """pluginsettings.cfg that sets the effect's current settings to the first Gain and holds a
    user preset for each Gain.

    Audacity 3.2 ignores the parameters of a scripted LV2 effect command ("Ombrel: Gain=0.7"
    answers OK but runs with the current settings): Effect::LoadSettingsFromString() tries
    VisitSettings() first, the Effect base class answers "true" for an effect without
    Parameters() (LV2Effect has none), so LV2Effect::LoadSettings() is never called. A user preset
    goes through LV2Effect::LoadParameters() -> LoadSettings(), so the harness applies the effect
    with Use_Preset="User Preset:<name>". (A real-time effect ignores all of this: it starts from
    the plug-in's defaults.)
    The group is "Effect_LV2_<vendor>_<symbol>", base64 encoded (PluginManager::SettingsPath)."""
    group = base64.b64encode(("Effect_LV2_%s_%s" % (vendor, EFFECT_NAME)).encode()).decode()
    root = "[pluginsettings/base64\\:%s/private" % group.replace("=", "\\=")
    lines = ["pluginsettingsversion=1.0", "[pluginsettings]",
             root + "/FactoryDefaults]", "Parameters=" + effect_parameters(0.5), "Initialized=1",
             root + "/CurrentSettings]", "Parameters=" + effect_parameters(gains[0])]
    for g in gains:
        lines += [root + "/UserPresets/%s]" % gain_preset_name(g), "Parameters=" + effect_parameters(g)]
    return "\n".join(lines) + "\n"


def shim_library(prebuilt, workdir):
    """The LD_PRELOAD shim: the prebuilt one, or lv2_host_shim.c beside this script built into the
    work folder."""
    if prebuilt:
        if not os.path.isfile(prebuilt):
            raise HarnessError("no shim at %s" % prebuilt)
        return os.path.abspath(prebuilt)
    src = os.path.join(HERE, "lv2_host_shim.c")
    so = os.path.join(workdir, "lv2_host_shim.so")
    try:
        cflags = subprocess.run(["pkg-config", "--cflags", "lilv-0"], stdout=subprocess.PIPE,
                                text=True, timeout=30, check=True).stdout.split()
        subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", so, src] + cflags + ["-ldl"],
                       timeout=120, check=True)
    except (OSError, subprocess.SubprocessError) as e:
        raise HarnessError("cannot build %s (needs gcc, pkg-config, liblilv-dev): %s" % (so, e))
    return so


# --------------------------------------------------------------------------------------------
# Audacity session
# --------------------------------------------------------------------------------------------

class Audacity:
    def __init__(self, bundle, workdir, gains=(), group_by=None, trace=None, shim=None,
                 suil_module_dir=None, keep=False,
                 start_timeout=60.0, command_timeout=60.0, lock_timeout=300.0):
        self.bundle = os.path.abspath(bundle)
        if not os.path.isfile(os.path.join(self.bundle, "manifest.ttl")):
            raise HarnessError("no LV2 bundle at %s (manifest.ttl missing)" % self.bundle)
        self.workdir = os.path.abspath(workdir)
        os.makedirs(self.workdir, exist_ok=True)
        self.gains = [float(g) for g in gains]
        self.group_by = group_by
        self.trace = os.path.abspath(trace) if trace else None
        self.shim = shim
        self.suil_module_dir = suil_module_dir
        self.keep = keep
        self.start_timeout = start_timeout
        self.command_timeout = command_timeout
        self.lock_timeout = lock_timeout
        self.proc = self.pid = self.wfd = self.rfd = self.lockf = self.logfile = None
        self.display_env = {}
        self.exit_status = None
        self.home = os.path.join(self.workdir, "home")
        self.log_path = os.path.join(self.workdir, "audacity-output.txt")

    # -- life cycle ------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _lock(self):
        self.lockf = open(LOCK_PATH, "a")
        deadline = time.monotonic() + self.lock_timeout
        while True:
            try:
                fcntl.flock(self.lockf, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except OSError as e:
                if e.errno not in (errno.EAGAIN, errno.EACCES):
                    raise
            if time.monotonic() > deadline:
                raise HarnessError("another session held %s for more than %.0f s"
                                   % (LOCK_PATH, self.lock_timeout))
            time.sleep(0.2)

    def _fresh_dir(self, name):
        path = os.path.join(self.workdir, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def start(self):
        self._lock()
        self._fresh_dir("home")
        cfgdir = os.path.join(self.home, ".config", "audacity")
        os.makedirs(cfgdir)
        tmp = self._fresh_dir("tmp")
        with open(os.path.join(cfgdir, "audacity.cfg"), "w") as f:
            f.write(audacity_cfg(tmp, self.group_by))
        if self.gains:
            with open(os.path.join(cfgdir, "pluginsettings.cfg"), "w") as f:
                f.write(plugin_settings_cfg(lv2_author(self.bundle), self.gains))
        lv2dir = self._fresh_dir("lv2")
        shutil.copytree(self.bundle, os.path.join(lv2dir, os.path.basename(self.bundle.rstrip("/"))))
        # Audacity 3.2.4 appends a relative "lv2" to LV2_PATH (LoadLV2.cpp: LIBDIR/lv2 with an
        # empty LIBDIR), and lilv crashes on a bundle reached through a relative path: run it in
        # an empty folder.
        cwd = self._fresh_dir("cwd")
        none = os.path.join(self.workdir, "none")
        env = dict(os.environ)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LD_PRELOAD"):
            env.pop(k, None)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "LV2_PATH": lv2dir,
            "LADSPA_PATH": none, "VST_PATH": none, "VST3_PATH": none,
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
        })
        inner = "audacity"
        if self.trace or self.suil_module_dir:
            trace = self.trace or os.path.join(self.workdir, "lv2trace.log")
            env.update({"LV2TRACE_LOG": trace, "LV2TRACE_LATENCY_PORT": "6",
                        "LV2TRACE_CONTROL_PORTS": "7,8,9"})
            if self.suil_module_dir:
                env["LV2TRACE_SUIL_MODULE_DIR"] = self.suil_module_dir
            inner = "env LD_PRELOAD=%s audacity" % shim_library(self.shim, self.workdir)
        pidfile = os.path.join(self.workdir, "audacity.pid")
        if os.path.exists(pidfile):
            os.unlink(pidfile)
        self.started_at = time.time()
        self.logfile = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh", "-c",
             'echo $$ > "$0"; exec ' + inner, pidfile],
            cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=self.logfile,
            stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + self.start_timeout
        while self.pid is None:
            self._check_alive("while starting")
            try:
                with open(pidfile) as f:
                    self.pid = int(f.read().strip())
            except (OSError, ValueError):
                if time.monotonic() > deadline:
                    raise HarnessError("Audacity did not start within %.0f s" % self.start_timeout)
                time.sleep(0.05)
        self._connect(deadline)
        log("Audacity %d answers on display %s after %.1f s (files in %s)"
            % (self.pid, self.display_env.get("DISPLAY"), time.time() - self.started_at,
               self.workdir))

    def _check_alive(self, what):
        if self.proc.poll() is not None:
            raise HarnessError("Audacity exited (status %s) %s; its output:\n%s"
                               % (self.proc.returncode, what, self.tail_output()))

    def tail_output(self, n=30):
        try:
            with open(self.log_path, "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()
        except OSError:
            return "    (none)"
        lines = [l for l in lines if l.strip()]
        return "\n".join("    " + l for l in lines[-n:]) or "    (none)"

    def _read_display_env(self):
        try:
            with open("/proc/%d/environ" % self.pid, "rb") as f:
                items = f.read().split(b"\0")
        except OSError:
            return
        for item in items:
            k, _, v = item.partition(b"=")
            if k in (b"DISPLAY", b"XAUTHORITY"):
                self.display_env[k.decode()] = v.decode()

    def _connect(self, deadline):
        self._read_display_env()
        # The module deletes and creates both fifos when it starts; older ones belong to an
        # Audacity that is gone, or to another one of this user's, so wait for fresh ones.
        while True:
            self._check_alive("before its script pipe opened")
            try:
                fresh = os.stat(PIPE_TO).st_mtime >= self.started_at - 1.0
            except OSError:
                fresh = False
            if fresh:
                try:
                    self.wfd = os.open(PIPE_TO, os.O_WRONLY | os.O_NONBLOCK)
                    break
                except OSError as e:
                    if e.errno not in (errno.ENXIO, errno.ENOENT):
                        raise
            if time.monotonic() > deadline:
                raise HarnessError(
                    "mod-script-pipe did not open %s within %.0f s (module %s missing or not "
                    "enabled?); Audacity's output:\n%s"
                    % (PIPE_TO, self.start_timeout, MOD_SCRIPT_PIPE, self.tail_output()))
            time.sleep(0.1)
        # The fifo must be our Audacity's. Its module thread waits inside open() until we
        # connect, so its descriptor shows up only after our open.
        ino, mine = os.fstat(self.wfd).st_ino, False
        until = min(deadline, time.monotonic() + 5.0)
        while not mine and time.monotonic() < until:
            try:
                for fd in os.listdir("/proc/%d/fd" % self.pid):
                    try:
                        mine = mine or os.stat("/proc/%d/fd/%s" % (self.pid, fd)).st_ino == ino
                    except OSError:
                        pass
            except OSError:
                pass
            if not mine:
                time.sleep(0.05)
        if not mine:
            raise HarnessError("%s is open in another process than our Audacity (%d)"
                               % (PIPE_TO, self.pid))
        self.rfd = os.open(PIPE_FROM, os.O_RDONLY | os.O_NONBLOCK)
        self._wait_ready(deadline)

    def _wait_ready(self, deadline):
        # The module starts before the plug-in scan and the first project; until a project exists
        # Audacity answers every command with an empty line. Ask until a real answer comes.
        buf, attempt = b"", 0
        while True:
            attempt += 1
            token = "ready-%d" % attempt
            os.write(self.wfd, ("Message: Text=%s\n" % token).encode())
            until = min(deadline, time.monotonic() + 2.0)
            while time.monotonic() < until:
                r, _, _ = select.select([self.rfd], [], [], 0.2)
                if r:
                    chunk = os.read(self.rfd, 65536)
                    buf += chunk
                    if not chunk:
                        time.sleep(0.05)
                if buf.endswith(("%s\nBatchCommand finished: OK\n\n" % token).encode()):
                    return
            self._check_alive("before it answered")
            if time.monotonic() >= deadline:
                raise HarnessError("Audacity did not answer within %.0f s (got %r)"
                                   % (self.start_timeout, buf[-300:]))

    def command(self, line, timeout=None, check=True):
        """Sends one scripting command; returns its answer without the final status line."""
        timeout = self.command_timeout if timeout is None else timeout
        data, deadline = (line + "\n").encode(), time.monotonic() + timeout
        while data:
            try:
                data = data[os.write(self.wfd, data):]
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise HarnessError("could not send %r within %.0f s" % (line, timeout))
                time.sleep(0.01)
        buf = b""
        while True:
            text = buf.decode("utf-8", "replace")
            m = re.search(r"BatchCommand finished: (\S+)\n\n$", text)
            if m:
                body = text[:m.start()].rstrip("\n")
                if check and m.group(1) != "OK":
                    raise HarnessError("command %r failed: %s" % (line, body or m.group(1)))
                return body
            left = deadline - time.monotonic()
            if left <= 0:
                shot = self.screenshot(os.path.join(self.workdir, "timeout.png"), quiet=True)
                raise HarnessError("no answer to %r within %.0f s (so far %r); the screen then: "
                                   "%s; Audacity's output:\n%s"
                                   % (line, timeout, text[-300:], shot, self.tail_output()))
            r, _, _ = select.select([self.rfd], [], [], min(left, 0.5))
            chunk = os.read(self.rfd, 65536) if r else b""
            buf += chunk
            if not chunk:
                self._check_alive("while answering %r" % line)
                if r:  # end of file until the module reopens its end
                    time.sleep(0.05)

    def quit(self, timeout=20.0):
        """Quits cleanly: removes the tracks (so nothing asks to be saved) and exits."""
        if self.proc is None or self.proc.poll() is not None:
            return
        try:
            self.command("SelectAll:", timeout=10)
            self.command("RemoveTracks:", timeout=10)
            os.write(self.wfd, b"Exit:\n")
            self.proc.wait(timeout=timeout)
        except (HarnessError, OSError, subprocess.TimeoutExpired) as e:
            log("Audacity did not quit cleanly (%s); ending its process group" % e)
            return
        self.exit_status = self.proc.returncode
        if self.exit_status != 0:
            log("Audacity exited with status %s; its output:\n%s"
                % (self.exit_status, self.tail_output()))

    def _group_alive(self):
        """Processes still in the process group that xvfb-run leads (Xvfb shutting down, ...)."""
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[2]) == self.proc.pid and fields[0] != "Z":
                    pids.append(int(entry))
        return pids

    def _wait_group(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.proc.poll()
            if self.proc.returncode is not None and not self._group_alive():
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        for fd in (self.wfd, self.rfd):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.wfd = self.rfd = None
        if self.proc is not None:
            # End Audacity first, so that xvfb-run cleans up after it (its temporary folder, and
            # it stops Xvfb, which then removes its /tmp/.X<n>-lock); a killed Xvfb leaves its
            # lock behind and every later `xvfb-run -a` skips that display number.
            def kill_audacity(sig):
                # only while that pid is still our Audacity, a member of our process group
                if self.pid and self.pid in self._group_alive():
                    os.kill(self.pid, sig)

            steps = [None,
                     lambda: kill_audacity(signal.SIGTERM),
                     lambda: kill_audacity(signal.SIGKILL),
                     lambda: os.killpg(self.proc.pid, signal.SIGTERM),
                     lambda: os.killpg(self.proc.pid, signal.SIGKILL)]
            for step in steps:
                if step is not None:
                    try:
                        step()
                    except (ProcessLookupError, PermissionError):
                        pass
                if self._wait_group(5.0):
                    break
        if self.logfile is not None:
            self.logfile.close()
            self.logfile = None
        if self.lockf is not None:
            self.lockf.close()
            self.lockf = None
        if not self.keep:
            for name in ("home", "lv2", "cwd", "tmp"):
                shutil.rmtree(os.path.join(self.workdir, name), ignore_errors=True)

    # -- X ---------------------------------------------------------------------------------

    def xenv(self):
        return dict(os.environ, **self.display_env)

    def screenshot(self, path, window="root", quiet=False):
        try:
            subprocess.run(["import", "-window", window, path], env=self.xenv(), timeout=20,
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            return path
        except (subprocess.SubprocessError, OSError) as e:
            if not quiet:
                raise HarnessError("screenshot failed (imagemagick installed?): %s" % e)
            return None

    def xdotool(self, *args):
        try:
            r = subprocess.run(["xdotool"] + list(args), env=self.xenv(), timeout=10,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        except OSError:
            raise HarnessError("xdotool not found (apt-get install xdotool)")
        return r.stdout.strip()

    def windows(self):
        """[(window id, title)] of the visible windows of our Audacity."""
        out = self.xdotool("search", "--onlyvisible", "--pid", str(self.pid), "--name", ".*")
        return [(wid, self.xdotool("getwindowname", wid)) for wid in out.split()]

    def wait_window(self, pattern, timeout=20.0, exclude=()):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self._check_alive("while waiting for a window %r" % pattern)
            for wid, name in self.windows():
                if wid not in exclude and re.search(pattern, name):
                    return wid, name
            time.sleep(0.2)
        shot = self.screenshot(os.path.join(self.workdir, "no-window.png"), quiet=True)
        raise HarnessError("no window %r within %.0f s (windows: %s; screen: %s)"
                           % (pattern, timeout, self.windows(), shot))

    def keys(self, *keys, pause=0.4):
        for k in keys:
            self.xdotool("key", "--clearmodifiers", k)
            time.sleep(pause)

    # -- operations ------------------------------------------------------------------------

    def require_effect(self):
        commands = json.loads(self.command("GetInfo: Type=Commands Format=JSON"))
        if not any(c.get("id") == EFFECT_NAME for c in commands):
            raise HarnessError("Audacity did not load the LV2 effect %r (Audacity's output:\n%s)"
                               % (EFFECT_NAME, self.tail_output()))

    def import_wav(self, path):
        self.command('Import2: Filename="%s"' % os.path.abspath(path))
        self.command("SelectAll:")

    def apply_effect(self, gain):
        """Applies the effect to the selection (the Gain must be one of this session's)."""
        if float(gain) not in self.gains:
            raise HarnessError("Gain %r is not among this session's %r" % (gain, self.gains))
        self.command('%s: Use_Preset="User Preset:%s"' % (EFFECT_NAME, gain_preset_name(gain)),
                     timeout=120)

    def add_realtime_effect(self, track_window):
        """Adds the effect to the focused track's real-time effects (it starts from the plug-in's
        default settings, whatever is stored): the "Add Realtime Effects" key (E) opens the
        side panel, its "Add effect" button a menu of publishers, whose first holds the effect."""
        self.xdotool("windowfocus", "--sync", track_window)
        self.keys("e", pause=1.0)
        # "Add effect" button of the side panel, relative to the main window (no window manager
        # under Xvfb, so the layout is always the same)
        self.xdotool("mousemove", "--window", track_window, "127", "145")
        self.xdotool("click", "1")
        time.sleep(0.8)
        self.keys("Down", "Right", "Return")
        time.sleep(0.5)
        self.screenshot(os.path.join(self.workdir, "realtime-effects.png"), quiet=True)

    def export_wav(self, path, channels=1):
        if os.path.exists(path):
            os.unlink(path)
        self.command('Export2: Filename="%s" NumChannels=%d' % (os.path.abspath(path), channels),
                     timeout=120)
        if not os.path.exists(path):
            raise HarnessError("Export2 answered OK but wrote no %s" % path)

    def save_log(self, path):
        self.command('SaveLog: Filename="%s"' % os.path.abspath(path))


# --------------------------------------------------------------------------------------------
# Modes
# --------------------------------------------------------------------------------------------

def session(a, work, **kw):
    return Audacity(a.bundle, work, trace=a.trace, shim=a.shim, suil_module_dir=a.suil_module_dir, keep=a.keep, start_timeout=a.timeout,
                    command_timeout=a.timeout, **kw)


def run_render(render, src, dst, gain, compensate):
    # --as-host: a fresh instance as a host makes it, the knob not settled before the first sample
    cmd = [render, src, dst, "--gain", repr(float(gain)), "--format", "float32", "--as-host"]
    if not compensate:
        cmd.append("--no-latency-compensation")
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    if r.returncode != 0:
        raise HarnessError("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stdout))
    return read_wav(dst)[1][0]


def mode_apply(a, work):
    with session(a, work, gains=[a.gain]) as au:
        au.require_effect()
        au.import_wav(a.input)
        au.apply_effect(a.gain)
        au.export_wav(a.output, channels=len(read_wav(a.input)[1]))
        au.quit()
    log("wrote %s" % a.output)
    return 0


def mode_latency(a, work):
    t0 = time.monotonic()
    if a.gain is None:
        a.gain = 0.5 if a.realtime else 0.7
    if a.realtime and a.gain != 0.5:
        # RealtimeEffectState starts from the effect's MakeSettings(), i.e. the ports' defaults,
        # not from any stored preset or current settings
        raise HarnessError("a real-time effect starts at the plug-in's default Gain 0.5; "
                           "use --gain 0.5 with --realtime")
    x = test_signal()
    dry, wet = os.path.join(work, "dry.wav"), os.path.join(work, "audacity.wav")
    write_wav_float(dry, RATE, [x])
    with session(a, work, gains=[a.gain]) as au:
        au.require_effect()
        au.import_wav(dry)
        if a.realtime:
            au.add_realtime_effect(au.wait_window("^dry$")[0])
        else:
            au.apply_effect(a.gain)
        au.export_wav(wet)
        au.quit()
    rate, chans = read_wav(wet)
    if rate != RATE or len(chans) != 1:
        raise HarnessError("Audacity exported %d Hz, %d channels; expected %d Hz mono"
                           % (rate, len(chans), RATE))
    y = chans[0]
    r_plain = run_render(a.render, dry, os.path.join(work, "render-uncompensated.wav"), a.gain, False)
    r_comp = run_render(a.render, dry, os.path.join(work, "render.wav"), a.gain, True)

    # ombrel-render with latency compensation is the reference for "on time": the plug-in's own
    # output moved back by the latency it reports. (Against the dry input, a saturator's
    # filters shift the correlation peak by a couple of samples by themselves.)
    plugin_latency, _ = best_lag(r_comp, r_plain)
    delay, corr = best_lag(r_comp, y)
    diff, at = max_diff(r_comp, y, lag=delay)
    how = "as a real-time effect, rendered by Export" if a.realtime else "applied destructively"
    log("Ombrel %s at Gain %s; %d samples at %d Hz; took %.1f s"
        % (how, a.gain, len(x), RATE, time.monotonic() - t0))
    log("latency the plug-in reports (ombrel-render --no-latency-compensation against "
        "ombrel-render): %d samples" % plugin_latency)
    log("Audacity's output against ombrel-render: %d samples late; largest difference at that "
        "lag %.3g (correlation %.6f)" % (delay, diff, corr))
    log("Audacity's output against ombrel-render --no-latency-compensation: largest difference "
        "%.3g" % max_diff(r_plain, y)[0])
    if diff > a.tolerance:
        if max_diff(x, y)[0] < 1e-6:
            log("FAIL: Audacity's output is the dry input: the effect was not applied")
        else:
            log("FAIL: Audacity's output is not ombrel-render's at Gain %s at any lag (difference "
                "%.3g at sample %s, tolerance %.3g)" % (a.gain, diff, at, a.tolerance))
        return 1
    if delay != a.expect_delay:
        log("FAIL: Audacity's output is %d samples late, expected %d%s"
            % (delay, a.expect_delay,
               " (the plug-in's latency is not compensated)" if delay == plugin_latency else ""))
        return 1
    log("PASS: Audacity's output is %d samples late, as expected" % delay)
    return 0


def lv2info_class(bundle):
    # lilv knows the class hierarchy only from LV2's own core.lv2 bundle (Debian package lv2-dev);
    # without it every plug-in is a plain "Plugin"
    env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(bundle)) + ":" + LV2_CORE_DIR)
    r = subprocess.run(["lv2info", PLUGIN_URI], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=30)
    m = re.search(r"^\s*Class:\s*(.+)$", r.stdout, re.M)
    return m.group(1).strip() if m else None


def menu_paths(menus, label):
    """Paths (labels from the menu bar down) of the menu items whose label contains `label`."""
    paths, stack = [], []
    for item in menus:
        del stack[item.get("depth", 0):]
        stack.append(item.get("label", ""))
        if label in item.get("label", ""):
            paths.append(" > ".join(stack))
    return paths


def registry_entry(home):
    """Audacity's plug-in registry entry for the plug-in (what Audacity keeps about it)."""
    path = os.path.join(home, ".config", "audacity", "pluginregistry.cfg")
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return {}
    for block in re.split(r"\n(?=\[)", text):
        if re.search(r"^Path=%s$" % re.escape(PLUGIN_URI), block, re.M):
            return dict(l.split("=", 1) for l in block.splitlines()[1:] if "=" in l)
    return {}


def mode_classes(a, work):
    cls = lv2info_class(a.bundle)
    log("lv2info (lilv): Class: %s" % cls)
    for i, group_by in enumerate(a.group_by):
        with session(a, work, group_by=group_by) as au:
            au.require_effect()
            menus = json.loads(au.command("GetInfo: Type=Menus Format=JSON"))
            log("Audacity, Effect menu grouped %r: %s"
                % (group_by, menu_paths(menus, EFFECT_NAME) or "not listed"))
            au.quit()
            if i == 0:
                entry = registry_entry(au.home)
                log("Audacity's registry entry: " +
                    ", ".join("%s=%s" % kv for kv in sorted(entry.items())))
    if a.expect_class and cls != a.expect_class:
        log("FAIL: lilv gives the class %r, expected %r" % (cls, a.expect_class))
        return 1
    log("PASS" if a.expect_class else "done")
    return 0


def embedded_foreign_window(tree_text, dialog_id):
    """True when the dialog holds an X window of another X client, i.e. a plug-in editor that
    suil embedded; Audacity's own GTK 3 widgets have no X windows of another client."""
    base = int(dialog_id) & ~0x1FFFFF
    ids = [int(w, 16) for w in re.findall(r"^\s+(0x[0-9a-f]+)\s", tree_text, re.M)]
    return any((w & ~0x1FFFFF) != base for w in ids)


def open_effect_dialog(au, main_wid, timeout=30.0):
    """Opens the Effect menu by its mnemonic (Alt+C), goes to the last item (End) and chooses it
    (Return): with the default grouping and one third-party effect, that is the effect
    (GetInfo: Type=Menus shows the order). Returns the dialog's (window id, title)."""
    before = {w for w, _ in au.windows()}
    au.xdotool("windowfocus", "--sync", main_wid)
    au.keys("alt+c", "End", "Return")
    return au.wait_window("^" + re.escape(EFFECT_NAME), timeout=timeout, exclude=before)


def close_dialog(au, wid):
    """Escape closes an effect dialog, but only while an Audacity widget has the keyboard: click
    the empty strip between the dialog's top buttons first (an embedded editor takes the focus)."""
    au.xdotool("mousemove", "--window", wid, "216", "21")
    au.xdotool("click", "1")
    au.keys("Escape")
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if wid not in {w for w, _ in au.windows()}:
            return True
        time.sleep(0.2)
    return False


def mode_editor(a, work):
    dry = os.path.join(work, "dry.wav")
    write_wav_float(dry, RATE, [test_signal(seconds=0.2)])
    shot = os.path.abspath(a.screenshot)
    logtxt = os.path.join(work, "audacity-log.txt")
    wet = os.path.join(work, "audacity.wav")
    with session(a, work) as au:
        au.require_effect()
        au.import_wav(dry)
        wid, title = open_effect_dialog(au, au.wait_window("^dry$")[0])
        time.sleep(a.settle)
        au.screenshot(shot)
        r = subprocess.run(["xwininfo", "-tree", "-id", wid], env=au.xenv(), timeout=20,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        with open(os.path.join(work, "dialog-windows.txt"), "w") as f:
            f.write(r.stdout)
        embedded = embedded_foreign_window(r.stdout, wid)
        if a.turn_knob and embedded:
            # Turn the editor's Gain knob up with the mouse wheel (its place in the editor, which
            # sits under the dialog's 44-pixel button strip), then press the dialog's Apply.
            au.xdotool("mousemove", "--window", wid, "357", "134")
            for _ in range(a.turn_knob):
                au.xdotool("click", "4")
                time.sleep(0.05)
            time.sleep(0.5)
            au.screenshot(os.path.splitext(shot)[0] + "-turned.png")
            au.xdotool("mousemove", "--window", wid, "432", "22")
            au.xdotool("click", "1")
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and wid in {w for w, _ in au.windows()}:
                time.sleep(0.2)
            au.export_wav(wet)
        elif not close_dialog(au, wid):
            log("the dialog did not close with Escape; quitting with it open")
        if wid not in {w for w, _ in au.windows()}:
            au.save_log(logtxt)
        au.quit()
    log("dialog %r; screenshot %s" % (title, shot))
    if os.path.exists(logtxt):
        with open(logtxt, errors="replace") as f:
            for line in f:
                if re.search(r"suil|feature|LV2 plugin|LV2 effect|Ombrel", line):
                    log("Audacity's log: " + line.rstrip())
    log("the plug-in's editor is %s" % ("embedded" if embedded else
                                        "NOT shown: Audacity built its generic panel"))
    if a.expect_editor and not embedded:
        log("FAIL: expected the plug-in's own editor")
        return 1
    if a.turn_knob and embedded:
        if not a.render:
            raise HarnessError("--turn-knob needs --render")
        y = read_wav(wet)[1][0]
        # Which Gain Audacity processed with: the one ombrel-render matches exactly (the knob moves
        # on the parameter's 0.01 grid).
        applied = None
        for step in range(0, 101):
            gain = step / 100.0
            ref = run_render(a.render, dry, os.path.join(work, "render.wav"), gain, True)
            if max_diff(ref, y)[0] <= 1e-6:
                applied = gain
                break
        log("after turning the knob up %d notches and Apply, Audacity's output is ombrel-render's "
            "at Gain %s" % (a.turn_knob, applied if applied is not None else "(none: no Gain matches)"))
        if applied is None or applied <= 0.5:
            log("FAIL: the Gain set in the editor did not reach the processing (the dialog started "
                "at 0.5)")
            return 1
        log("PASS: the editor's Gain reached the processing")
    return 0


def mode_exec(a, work):
    with session(a, work, gains=a.gain or (), group_by=a.group_by) as au:
        for c in a.commands:
            print(">>> " + c)
            print(au.command(c, check=False), flush=True)
        if a.screenshot:
            au.screenshot(a.screenshot)
        au.quit()
    return 0


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog=__doc__.split("\n\n", 1)[1])
    p.add_argument("--bundle", required=True, help="the Ombrel.lv2 bundle folder")
    p.add_argument("--workdir", help="folder for Audacity's private HOME and the files (default: "
                   "a new temporary folder, removed after a pass)")
    p.add_argument("--keep", action="store_true", help="keep the private HOME and bundle copy")
    p.add_argument("--timeout", type=float, default=60.0,
                   help="seconds to wait for Audacity to start and for each command (default 60)")
    p.add_argument("--trace", help="log the calls Audacity makes into the plug-in to this file")
    p.add_argument("--shim", help="the LD_PRELOAD shim, built (default: built from "
                   "lv2_host_shim.c into the work folder when needed)")
    p.add_argument("--suil-module-dir", metavar="DIR",
                   help="(shim) replace the SUIL_MODULE_DIR Audacity sets by DIR, e.g. "
                   "/usr/lib/x86_64-linux-gnu/suil-0")
    sub = p.add_subparsers(dest="mode", required=True)

    s = sub.add_parser("apply", help="apply Ombrel to a WAV")
    s.add_argument("--input", required=True)
    s.add_argument("--output", required=True)
    s.add_argument("--gain", type=float, default=0.5)
    s.set_defaults(func=mode_apply)

    s = sub.add_parser("latency", help="measure the delay of Audacity's output")
    s.add_argument("--render", required=True, help="the ombrel-render program")
    s.add_argument("--gain", type=float, help="default 0.7; 0.5 (the default Gain, the only one "
                   "a real-time effect can start with) with --realtime")
    s.add_argument("--realtime", action="store_true",
                   help="use a real-time effect on the track, rendered by Export")
    s.add_argument("--expect-delay", type=int, default=0,
                   help="samples Audacity's output may lag ombrel-render's compensated output "
                   "(default 0)")
    s.add_argument("--tolerance", type=float, default=1e-6,
                   help="largest difference from ombrel-render allowed at the measured lag")
    s.set_defaults(func=mode_latency)

    s = sub.add_parser("classes", help="LV2 class and Audacity's menu placement")
    s.add_argument("--group-by", action="append",
                   help="Audacity effect menu grouping(s) (default: default, groupby:type, "
                   "groupby:publisher, sortby:type:name)")
    s.add_argument("--expect-class", help='the class lv2info must give, e.g. "Distortion Plugin"')
    s.set_defaults(func=mode_classes)

    s = sub.add_parser("editor", help="open the effect's dialog and screenshot it")
    s.add_argument("--screenshot", required=True, help="PNG to write")
    s.add_argument("--settle", type=float, default=2.0, help="seconds to let the editor draw")
    s.add_argument("--expect-editor", action="store_true",
                   help="fail unless the plug-in's own editor is embedded")
    s.add_argument("--turn-knob", type=int, metavar="N",
                   help="with the editor embedded: turn its knob N wheel notches up, press Apply, "
                   "and fail if the output still has the starting Gain (needs --render)")
    s.add_argument("--render", help="the ombrel-render program (for --turn-knob)")
    s.set_defaults(func=mode_editor)

    s = sub.add_parser("exec", help="send raw scripting commands")
    s.add_argument("commands", nargs="*")
    s.add_argument("--gain", type=float, action="append",
                   help="prepare a user preset for this Gain (see plugin_settings_cfg)")
    s.add_argument("--group-by")
    s.add_argument("--screenshot")
    s.set_defaults(func=mode_exec)

    a = p.parse_args(argv)
    if a.mode == "classes" and not a.group_by:
        a.group_by = ["default", "groupby:type", "groupby:publisher", "sortby:type:name"]
    missing = [t for t in ("xvfb-run", "xauth", "audacity", "lv2info") if not shutil.which(t)]
    if missing:
        log("FAIL: not installed: %s (apt-get install audacity xvfb xauth lilv-utils)"
            % ", ".join(missing))
        return 2
    work = os.path.abspath(a.workdir) if a.workdir else tempfile.mkdtemp(prefix="audacity-lv2-")
    os.makedirs(work, exist_ok=True)
    try:
        rc = a.func(a, work)
    except HarnessError as e:
        log("FAIL: %s" % e)
        rc = 1
    except subprocess.TimeoutExpired as e:
        log("FAIL: %s timed out" % e.cmd)
        rc = 1
    if rc == 0 and not a.workdir and not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    elif not a.workdir:
        log("files kept in %s" % work)
    return rc


if __name__ == "__main__":
    sys.exit(main())
