#!/usr/bin/env python3
"""Runs every test program of a Windows build under Wine, one after the other.

    run-tests.py BUILD_DIR PREFIX [NAME_PATTERN]

BUILD_DIR is the cross build (tools/dev.sh windows makes build-windows), PREFIX the folder of
cross-built libraries (tools/windows/build-deps.sh --prefix). The tests, their environment and
their time limits come from CTest's own list, so a test added to tests/CMakeLists.txt runs here
without an edit. Wine gets a prefix of its own in BUILD_DIR/wine; each program's QtTest log goes
to BUILD_DIR/wine-logs/<name>.log, anything else it prints to <name>.out beside it. Run it with a display (xvfb-run): Wine wants one.
The programs draw on Qt's offscreen platform as on Linux, with the same font files
(BUILD_DIR/wine-fonts, found through fontconfig).

Prints "Windows tests: N passed, N failed, N skipped", then the failures; exits 1 when a test
failed. QUENLO_WINDOWS_TEST_TIMEOUT caps each program's seconds (default 300).
"""

import json
import os
import shutil
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

# Test programs that cannot apply on Windows, with the reason printed beside each skip.
SKIPPED = {
}


def windows_path(path):
    """The same file seen from Wine: its Z: drive is the Linux root."""
    return "Z:" + str(path).replace("/", "\\")


def wine_environment(build, prefix):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": str(build / "wine"),
        "WINEARCH": "win64",
        "WINEDEBUG": "-all",
        # No Mono or Gecko: their install dialogs would wait for a click that never comes.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        # The libraries' DLLs and the compiler's own, instead of copies beside each program.
        "WINEPATH": windows_path(prefix / "bin"),
        "QT_PLUGIN_PATH": windows_path(prefix / "plugins"),
        "QT_QPA_FONTDIR": windows_path(build / "wine-fonts"),
    })
    return env


# The families the terminal asks for after the Windows ones, and the default sans the Linux tests
# get from fontconfig: each in its four styles.
TEST_FONT_FAMILIES = ("Liberation Sans", "DejaVu Sans")
TEST_FONT_STYLES = ("", ":bold", ":italic", ":bold:italic")


def prepare_fonts(build):
    """A folder with the font files the Linux tests draw with, for Qt's offscreen platform.

    On Windows that platform reads fonts from one folder (QT_QPA_FONTDIR), not from fontconfig;
    without it every text is drawn with no font at all."""
    folder = build / "wine-fonts"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    for family in TEST_FONT_FAMILIES:
        for style in TEST_FONT_STYLES:
            found = subprocess.run(["fc-match", "-f", "%{family[0]}\n%{file}", family + style],
                                   capture_output=True, text=True, check=False).stdout.split("\n")
            if len(found) != 2 or found[0] != family:
                print("Font %s%s not installed: texts under Wine differ from Linux" % (family, style),
                      flush=True)
                continue
            link = folder / Path(found[1]).name
            if not link.exists():
                link.symlink_to(found[1])
    return folder


def wine_view(env):
    """The environment as a Windows program sees it: Wine passes QT_* variables only with the
    prefix WINE (so that the host's Qt settings stay out), and the tests need theirs."""
    view = dict(env)
    for key, value in env.items():
        if key.startswith("QT_"):
            view["WINE" + key] = value
    return view


def prepare_wine(env):
    """Creates the Wine prefix once, quietly."""
    if (Path(env["WINEPREFIX"]) / "system.reg").exists():
        return
    print("Preparing the Wine prefix " + env["WINEPREFIX"], flush=True)
    subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["wineserver", "-w"], env=env, check=False)


def keep_wineserver(env):
    """One wineserver for the whole run, outside the tests' sessions that a time-out kills."""
    subprocess.run(["wineserver", "-p"], env=env, check=False, start_new_session=True)


def ctest_list(build):
    out = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["tests"]


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def run_one(test, build, env, cap):
    props = properties(test)
    name = test["name"]
    command = test["command"]
    test_env = dict(env)
    for entry in props.get("ENVIRONMENT", []):
        key, _, value = entry.partition("=")
        test_env[key] = value
    test_env = wine_view(test_env)
    limit = min(float(props.get("TIMEOUT", cap)), cap)
    cwd = props.get("WORKING_DIRECTORY", str(build))
    log_path = build / "wine-logs" / (name + ".log")
    log_path.unlink(missing_ok=True)
    if not Path(command[0]).exists():
        return False, "failed (not built)", 0.0, log_path
    # QtTest's own output does not reach a pipe under Wine: it writes its log itself, and what
    # else the program prints goes to <name>.out.
    command = [*command, "-o", windows_path(log_path) + ",txt"]
    with open(log_path.with_suffix(".out"), "wb") as out:
        start = time.monotonic()
        # A session of its own, so that a time-out ends the program and what it started.
        proc = subprocess.Popen(["wine", *command], cwd=cwd, env=test_env, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True)
        try:
            code = proc.wait(timeout=limit)
            verdict = "passed" if code == 0 else "failed (exit code %d)" % code
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            # Windows programs it started live on in the wineserver.
            subprocess.run(["wineserver", "-k"], env=env, check=False)
            keep_wineserver(env)
            code = None
            verdict = "failed (no end within %d s)" % limit
        seconds = time.monotonic() - start
    return code == 0, verdict, seconds, log_path


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    prefix = Path(sys.argv[2]).resolve()
    pattern = re.compile(sys.argv[3]) if len(sys.argv) > 3 else None
    cap = float(os.environ.get("QUENLO_WINDOWS_TEST_TIMEOUT", "300"))

    env = wine_environment(build, prefix)
    prepare_fonts(build)
    prepare_wine(env)
    keep_wineserver(env)
    (build / "wine-logs").mkdir(exist_ok=True)

    passed, failed, skipped = [], [], []
    for test in ctest_list(build):
        name = test["name"]
        if pattern and not pattern.search(name):
            continue
        reason = SKIPPED.get(name)
        if not reason and not test["command"][0].lower().endswith(".exe"):
            reason = "not a Windows program; the Linux tests run it"
        if reason:
            skipped.append(name)
            print("%-32s skipped: %s" % (name, reason), flush=True)
            continue
        ok, verdict, seconds, log_path = run_one(test, build, env, cap)
        (passed if ok else failed).append((name, verdict, log_path))
        print("%-32s %s  %.1f s" % (name, verdict, seconds), flush=True)
    subprocess.run(["wineserver", "-k"], env=env, check=False, stderr=subprocess.DEVNULL)

    print("Windows tests: %d passed, %d failed, %d skipped" % (len(passed), len(failed), len(skipped)))
    for name, verdict, log_path in failed:
        print("  %s: %s, output in %s" % (name, verdict, log_path))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
