#!/usr/bin/python3
"""Runs one Windows feedback test program in the feedback tests' own Wine session, with
the local servers it talks to.

  feedback_wine_driver.py action    EXE WORK   the FEEDBACK action (no drive D)
  feedback_wine_driver.py developer EXE WORK   the same on a developer machine: drive D
                                               mapped to a folder of WORK holding
                                               WendlowScratch, python.exe = shell recorder
  feedback_wine_driver.py unload    EXE WORK DLL...  unloading while a POST is in flight
  feedback_wine_driver.py relay     EXE WORK   the relay POST against misbehaving servers

FENROW_WINE_DIR names the session (its prefix is never the shared one); the shell
recorder lies there as shell-recorder.exe. Only 127.0.0.1 is ever contacted. Exit code 77
means the case was skipped (port 7865 in use by something that is not ours)."""

import os
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recording_server import RecordingServer  # noqa: E402
from behaviour_servers import KINDS, BehaviourServer  # noqa: E402

SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine", "wine-session.sh")
DASHBOARD_PORT = 7865
SKIP = 77


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def start_dashboard(record_dir):
    try:
        return RecordingServer(record_dir, port=DASHBOARD_PORT)
    except OSError:
        return None


def run_wine(args, env, timeout=280):
    proc = subprocess.run([SESSION, "run"] + args, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    sys.stdout.write(proc.stdout.decode("utf-8", "replace").replace("\r\n", "\n"))
    return proc.returncode


def self_signed_certificate(folder):
    """A certificate for localhost that nobody trusts; None when openssl is missing."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                        "-keyout", key, "-out", cert], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return None
    return cert, key


def make_mutable(path):
    """Undo make_immutable below (also for what an interrupted run left)."""
    if os.path.isdir(path):
        subprocess.run(["chattr", "-R", "-i", path], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def make_immutable(path):
    """A folder in which nothing can be created, even by root; False when not possible."""
    try:
        subprocess.run(["chattr", "+i", path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return False
    try:
        open(os.path.join(path, "probe"), "wb").close()
    except OSError:
        return True
    os.unlink(os.path.join(path, "probe"))
    make_mutable(path)
    return False


def planted_profiles(work, relay_url, env):
    """Two other application-data folders for the action tests: a read-only suite folder
    and one with FIFOs planted at the suite's files."""
    settings = ("[Feedback]\r\nRelayUrl=%s\r\n" % relay_url).encode("ascii")
    ro = os.path.join(work, "ro-appdata")
    os.makedirs(os.path.join(ro, "FenrowAudio"))
    with open(os.path.join(ro, "FenrowAudio", "settings.ini"), "wb") as f:
        f.write(settings)
    env["FENROW_TEST_RO_APPDATA"] = winpath(ro) if make_immutable(os.path.join(ro, "FenrowAudio")) else ""
    fifo = os.path.join(work, "fifo-appdata")
    suite = os.path.join(fifo, "FenrowAudio")
    for sub in ("CrashReports", "Feedback"):
        os.makedirs(os.path.join(suite, sub))
    with open(os.path.join(suite, "settings.ini"), "wb") as f:
        f.write(settings)
    for name in ("feedback_cooldown.dat", os.path.join("CrashReports", "host_shield_log.txt"),
                 os.path.join("Feedback", "FEEDBACK_LOG.md")):
        os.mkfifo(os.path.join(suite, name))
    env["FENROW_TEST_FIFO_APPDATA"] = winpath(fifo)
    # FIFOs at the files the suite only reads: settings.ini and release_url.txt.
    fifo_settings = os.path.join(work, "fifo-settings-appdata")
    os.makedirs(os.path.join(fifo_settings, "FenrowAudio"))
    for name in ("settings.ini", "release_url.txt"):
        os.mkfifo(os.path.join(fifo_settings, "FenrowAudio", name))
    env["FENROW_TEST_FIFO_SETTINGS_APPDATA"] = winpath(fifo_settings)
    return ro


def use_browser_recorder(env, wine_dir):
    # winebrowser starts its "browsers" as Unix programs: the recorder goes through wine.
    # Set on every run, so that a prefix made before that rule was known records URLs too.
    recorder = "wine " + os.path.join(wine_dir, "shell-recorder.exe")
    subprocess.run([SESSION, "run", "reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers",
                    "/t", "REG_SZ", "/d", recorder, "/f"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def main():
    mode, exe, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    wine_dir = os.environ["FENROW_WINE_DIR"]
    prefix = os.path.join(wine_dir, "prefix")
    drive_d = os.path.join(prefix, "dosdevices", "d:")
    if os.path.lexists(drive_d):
        print("drive D: is already mapped in %s; refusing to touch it" % prefix)
        return 1

    make_mutable(work)
    fresh_dir(work)
    env = dict(os.environ)
    env["FENROW_SHELL_LOG"] = winpath(os.path.join(work, "shell.log"))
    env["FENROW_TEST_OUT"] = winpath(fresh_dir(os.path.join(work, "out")))
    use_browser_recorder(env, wine_dir)
    servers = []
    try:
        if mode in ("action", "developer"):
            relay = RecordingServer(fresh_dir(os.path.join(work, "relay")))
            servers.append(relay)
            env["FENROW_TEST_RELAY_URL"] = "http://127.0.0.1:%d/own/relay/path?token=abc" % relay.port
            env["FENROW_TEST_RELAY_DIR"] = winpath(os.path.join(work, "relay"))
            dashboard = start_dashboard(fresh_dir(os.path.join(work, "dashboard")))
            if dashboard:
                servers.append(dashboard)
                env["FENROW_TEST_DASHBOARD_DIR"] = winpath(os.path.join(work, "dashboard"))
            else:
                env["FENROW_TEST_DASHBOARD_DIR"] = ""
                if mode == "developer":
                    # A developer machine posts to 7865 whatever listens there: never to a
                    # service that is not this test's own.
                    print("port %d is in use: developer-machine cases skipped" % DASHBOARD_PORT)
                    return SKIP
                print("port %d is in use: the no-dashboard check runs without a listener" % DASHBOARD_PORT)

            if mode == "action":
                # A relay whose certificate is not trusted must receive nothing.
                env["FENROW_TEST_TLS_URL"] = ""
                pair = self_signed_certificate(fresh_dir(os.path.join(work, "tls")))
                if pair:
                    tls = RecordingServer(fresh_dir(os.path.join(work, "tls-requests")),
                                          tls_cert=pair[0], tls_key=pair[1])
                    servers.append(tls)
                    env["FENROW_TEST_TLS_URL"] = "https://localhost:%d/relay" % tls.port
                    env["FENROW_TEST_TLS_DIR"] = winpath(os.path.join(work, "tls-requests"))
                else:
                    print("openssl is missing: the untrusted-certificate case is skipped")
                # A port nothing listens on: a relay that never gets the record.
                probe = socket.socket()
                probe.bind(("127.0.0.1", 0))
                env["FENROW_TEST_CLOSED_URL"] = "http://127.0.0.1:%d" % probe.getsockname()[1]
                probe.close()
                ro = planted_profiles(work, env["FENROW_TEST_RELAY_URL"], env)
                try:
                    return run_wine([exe, "--gtest_filter=-DeveloperMachine.*:PlantedScratch.*"], env)
                finally:
                    make_mutable(ro)

            d_root = fresh_dir(os.path.join(work, "drive_d"))
            os.makedirs(os.path.join(d_root, "WendlowScratch", "scripts"))
            pybin = fresh_dir(os.path.join(work, "pybin"))
            shutil.copy(os.path.join(wine_dir, "shell-recorder.exe"), os.path.join(pybin, "python.exe"))
            env["WINEPATH"] = winpath(pybin)
            os.symlink(d_root, drive_d)
            try:
                code = run_wine([exe, "--gtest_filter=DeveloperMachine.*:PlantedScratch.*"], env)
            finally:
                os.unlink(drive_d)
            # Nothing but the inbox may have been written on the developer drive (and the
            # planted-folder cases, which run last, remove it first and must write nothing).
            written = sorted(os.listdir(os.path.join(d_root, "WendlowScratch")))
            if written != ["scripts"]:
                print("unexpected files on drive D: %s" % written)
                return 1
            return code

        if mode == "relay":
            # Redirects point at another host name (localhost, still 127.0.0.1) and port.
            target = RecordingServer(fresh_dir(os.path.join(work, "redirect-target")))
            servers.append(target)
            env["FENROW_TEST_RELAY_DIR"] = winpath(os.path.join(work, "redirect-target"))
            location = "http://localhost:%d/v1/feedback" % target.port
            urls = []
            for kind in KINDS:
                server = BehaviourServer(kind, redirect_target=location)
                servers.append(server)
                scheme = "https" if kind == "silent_tls" else "http"
                host = "localhost" if kind == "silent_tls" else "127.0.0.1"
                urls.append("%s=%s://%s:%d/relay" % (kind, scheme, host, server.port))
            probe = socket.socket()
            probe.bind(("127.0.0.1", 0))
            closed_port = probe.getsockname()[1]
            probe.close()
            urls.append("closed_port=http://127.0.0.1:%d" % closed_port)
            env["FENROW_TEST_BEHAVIOURS"] = ";".join(urls)
            return run_wine([exe], env)

        if mode == "unload":
            slow = RecordingServer(fresh_dir(os.path.join(work, "slow")), delay=2.5)
            hang = RecordingServer(fresh_dir(os.path.join(work, "hang")), delay=12.0)
            servers += [slow, hang]
            env["FENROW_TEST_SLOW_URL"] = "http://127.0.0.1:%d" % slow.port
            env["FENROW_TEST_SLOW_DIR"] = winpath(os.path.join(work, "slow"))
            env["FENROW_TEST_HANG_URL"] = "http://127.0.0.1:%d" % hang.port
            env["FENROW_TEST_HANG_DIR"] = winpath(os.path.join(work, "hang"))
            trickle = BehaviourServer("trickles_headers")
            servers.append(trickle)
            env["FENROW_TEST_TRICKLE_URL"] = "http://127.0.0.1:%d" % trickle.port
            return run_wine([exe] + [winpath(p) for p in sys.argv[4:]], env)

        print("unknown mode %s" % mode)
        return 2
    finally:
        for s in servers:
            s.close()


if __name__ == "__main__":
    sys.exit(main())
