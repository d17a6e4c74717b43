#!/usr/bin/python3
"""Runs one group of the update client's Wine tests with everything that group needs, and
takes it all down again: the loopback servers, the trusted test CA in the session's prefix,
drive D (mapped only for groups that ask for it, removed otherwise), the DPI setting.

  run_update_wine_tests.py --exe T.exe --filter 'Group.*' [--drive-d] [--dpi 144]
                           [--pictures DIR] --work DIR --certs DIR --updaters DIR
Environment: FENROW_WINE_DIR (the session folder), set by ctest.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import update_test_server  # noqa: E402

SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine", "wine-session.sh")


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_run(args, env, timeout):
    return subprocess.run([SESSION, "run"] + args, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def set_dpi(env, dpi):
    wine_run(["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
              "/d", str(dpi), "/f"], env, 60)


IN_ACCESS, IN_MODIFY, IN_OPEN, IN_ISDIR = 0x1, 0x2, 0x20, 0x40000000


def watch_drive_d(root, log_path):
    """Logs every open and read of anything in the scratch folder (inotify): the tests read the
    log to show that a planted folder is not even looked into. Returns a stop function."""
    import ctypes
    import select
    import struct
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = libc.inotify_init()
    names = {}
    for folder, _, _ in os.walk(root):
        wd = libc.inotify_add_watch(fd, folder.encode(), IN_ACCESS | IN_OPEN)
        names[wd] = folder
    stopping = [False]

    def run():
        while not stopping[0]:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if not ready:
                continue
            data = os.read(fd, 65536)
            i = 0
            with open(log_path, "a", encoding="utf-8") as log:
                while i + 16 <= len(data):
                    wd, mask, _, length = struct.unpack_from("iIII", data, i)
                    name = data[i + 16:i + 16 + length].rstrip(b"\0").decode(errors="replace")
                    i += 16 + length
                    kind = "OPEN" if mask & IN_OPEN else "READ"
                    log.write("%s %s\n" % (kind, os.path.relpath(os.path.join(names.get(wd, "?"), name), root)))

    thread = threading.Thread(target=run, daemon=True)
    thread.start()

    def stop():
        stopping[0] = True
        thread.join()
        os.close(fd)
    return stop


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--trust-tool", required=True)
    p.add_argument("--filter", required=True)
    p.add_argument("--drive-d", action="store_true")
    p.add_argument("--watch-d", action="store_true", help="log every open in the scratch folder")
    p.add_argument("--dpi", type=int, default=0)
    p.add_argument("--pictures")
    p.add_argument("--work", required=True)
    p.add_argument("--certs", required=True)
    p.add_argument("--updaters", required=True)
    a = p.parse_args()

    wine_dir = os.environ["FENROW_WINE_DIR"]
    prefix = os.path.join(wine_dir, "prefix")
    env = dict(os.environ)
    for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(proxy, None)
    env["no_proxy"] = "*"

    work = os.path.abspath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    serve = os.path.join(work, "serve")
    os.makedirs(serve)
    request_log = os.path.join(work, "requests.log")
    open(request_log, "w").close()

    r = wine_run([a.trust_tool, win_path(os.path.join(a.certs, "ca.der"))], env, 60)
    if r.returncode != 0:
        print(r.stdout.decode(errors="replace"))
        print("could not trust the test CA in the session prefix")
        return 1

    # Pictures closer to Windows: the suite's fonts mapped to metric-similar families that
    # have every glyph the panel uses (the close box's U+2715 included). Once per prefix.
    fonts_marker = os.path.join(wine_dir, "update-fonts.configured")
    if not os.path.exists(fonts_marker):
        for face, replacement in (("Segoe UI", "DejaVu Sans"), ("Consolas", "DejaVu Sans Mono")):
            wine_run(["reg", "add", "HKCU\\Software\\Wine\\Fonts\\Replacements", "/v", face, "/t", "REG_SZ",
                      "/d", replacement, "/f"], env, 60)
        open(fonts_marker, "w").close()

    drive_d = os.path.join(prefix, "dosdevices", "d:")
    if os.path.lexists(drive_d):
        os.remove(drive_d)
    scratch_root = os.path.join(work, "ddrive")
    stop_watch = None
    access_log = os.path.join(work, "scratch-access.log")
    if a.drive_d:
        os.makedirs(os.path.join(scratch_root, "WendlowScratch", "releases"))
        os.symlink(scratch_root, drive_d)
        if a.watch_d:
            open(access_log, "w").close()
            stop_watch = watch_drive_d(os.path.join(scratch_root, "WendlowScratch"), access_log)

    if a.dpi:
        set_dpi(env, a.dpi)

    servers, ports = update_test_server.start(
        serve, request_log, os.path.join(a.certs, "server.pem"), os.path.join(a.certs, "server.key"),
        os.path.join(a.certs, "untrusted.pem"), os.path.join(a.certs, "untrusted.key"))
    silent, silent_port = update_test_server.start_silent()
    stall_sockets, stall_port = update_test_server.start_connect_stall()
    env.update({
        "FENROW_TEST_SILENT_HOST": "127.0.0.1:%d" % silent_port,
        "FENROW_TEST_SILENT_TLS_HOST": "localhost:%d" % silent_port,
        "FENROW_TEST_CONNECT_STALL_HOST": "127.0.0.1:%d" % stall_port,
        "FENROW_TEST_HTTP": "http://127.0.0.1:%d" % ports["http"],
        "FENROW_TEST_HTTPS_HOST": "localhost:%d" % ports["https"],
        "FENROW_TEST_UNTRUSTED_HOST": "localhost:%d" % ports["untrusted"],
        "FENROW_TEST_CLOSED_HOST": "127.0.0.1:%d" % closed_port(),
        "FENROW_TEST_SERVE_DIR": win_path(serve),
        "FENROW_TEST_REQUEST_LOG": win_path(request_log),
        "FENROW_TEST_UPDATERS": win_path(a.updaters),
        "FENROW_TEST_WORK": win_path(work),
        "FENROW_UPDATER_LOG": win_path(os.path.join(work, "updater-started.log")),
        "FENROW_SHELL_LOG": win_path(os.path.join(work, "shell.log")),
    })
    if a.drive_d:
        env["FENROW_TEST_DRIVE_D"] = "1"
    if stop_watch:
        env["FENROW_TEST_SCRATCH_ACCESS_LOG"] = win_path(access_log)
    if a.dpi:
        env["FENROW_TEST_DPI"] = str(a.dpi)
    if a.pictures:
        os.makedirs(a.pictures, exist_ok=True)
        env["FENROW_TEST_PICTURES"] = win_path(a.pictures)

    code = 1
    try:
        r = wine_run([a.exe, "--gtest_filter=" + a.filter], env, 280)
        output = r.stdout.decode(errors="replace")
        sys.stdout.write(output)
        code = r.returncode
        if "Running 0 tests" in output:
            print("the filter matched no test")
            code = 1
    except subprocess.TimeoutExpired as e:
        sys.stdout.write((e.stdout or b"").decode(errors="replace"))
        print("timed out")
    finally:
        update_test_server.stop(servers)
        for sock in [silent] + stall_sockets:
            sock.close()
        if stop_watch:
            stop_watch()
        if os.path.lexists(drive_d):
            os.remove(drive_d)
        if a.dpi:
            set_dpi(env, 96)

    if code == 0 and a.pictures:
        for name in sorted(os.listdir(a.pictures)):
            if name.endswith(".bmp"):
                bmp = os.path.join(a.pictures, name)
                subprocess.run(["convert", bmp, bmp[:-4] + ".png"], stdin=subprocess.DEVNULL, check=False)
                os.remove(bmp)
    return code


if __name__ == "__main__":
    sys.exit(main())
