#!/usr/bin/python3
"""The real program's command line as a new user tries it: --help and --version print and end
with 0, an unknown option ends with a clear error and 2, the set-up runs answer with their exit
codes, and none of them opens a window, loads the window's toolkit, starts a companion or writes
to the configuration folder.

Usage: command_line_test.py <case>; ctest runs one process per case.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402

# The program's version as the build sets it (the project's version).
VERSION = os.environ.get("TESSARIX_PROGRAM_VERSION", "")


def as_nobody():
    """A preexec_fn: the child runs as the unprivileged user nobody (and dies with the test)."""
    harness.dies_with_the_test()
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


NOBODY = 65534
# What a set-up run would write on this computer.
RULES = ("/etc/udev/rules.d/70-tessarix-uinput.rules",
         "/etc/udev/rules.d/70-tessarix-android-accessory.rules")


def run(display, *arguments, user=harness.dies_with_the_test):
    """Runs the program with a display (so that a window could open if the program tried) and
    fresh folders; answers the finished process and asserts that nothing was kept."""
    # Another user passes only through folders every user may enter, and a checkout or its build
    # folder may be private to ours (mktemp -d makes them so): that user's run takes place in a
    # folder of the system's temporary one, with the program linked into it.
    elsewhere = user is not harness.dies_with_the_test
    root = tempfile.mkdtemp(prefix="command-line-") if elsewhere else harness.new_folder("command-line")
    try:
        binary = harness.BINARY
        if elsewhere:
            binary = os.path.join(root, "tessarix")
            try:
                os.link(harness.BINARY, binary)
            except OSError:
                shutil.copy2(harness.BINARY, binary)
        config = os.path.join(root, "config")
        os.makedirs(config)
        # The loader writes its list as the user the program runs as.
        os.chmod(root, 0o711)
        listing = os.path.join(root, "loader")
        os.makedirs(listing)
        os.chmod(listing, 0o1777)
        loaded = os.path.join(listing, "loaded")
        env = dict(os.environ, TESSARIX_CONFIG_DIR=config, XDG_DATA_HOME=os.path.join(root, "data"),
                   XDG_CONFIG_HOME=os.path.join(root, "xdg-config"), HOME=root,
                   DISPLAY=display.display, **harness.loader_listing(loaded))
        done = subprocess.run([binary, *arguments], env=env, capture_output=True, text=True,
                              timeout=harness.START_LIMIT, preexec_fn=user)
        assert os.listdir(config) == [], \
            "the configuration folder was written: %r" % os.listdir(config)
        toolkit = harness.window_toolkit_among(harness.loaded_files(loaded))
        assert not toolkit, "%r loaded the window's toolkit: %r" % (arguments, toolkit)
        assert not os.path.exists(os.path.join(root, "data")), "the window's storage was made"
        harness.assert_clean_stderr(done.stderr)
        return done
    finally:
        if elsewhere:
            shutil.rmtree(root, ignore_errors=True)


def with_display(case):
    """The case with one X server of its own, stopped when the case ends."""
    def run_case():
        display = harness.Xvfb()
        try:
            case(display)
        finally:
            display.stop()
    return run_case


@with_display
def case_help(display):
    for arguments in (["--help"], ["--headless", "--help"], ["--version", "--help"]):
        done = run(display, *arguments)
        assert done.returncode == 0, (arguments, done)
        assert done.stdout.startswith("Usage: tessarix [option]\n"), done.stdout
        for option in ("-s, --server, --headless", "--setup-camera", "--remove-camera",
                       "--setup-windows-components", "--setup-android-usb",
                       "--prepare-connected", "--if-present", "--help", "--version"):
            assert option in done.stdout, (option, done.stdout)
        assert done.stderr == "", done.stderr


@with_display
def case_version(display):
    assert VERSION, "TESSARIX_PROGRAM_VERSION is not set; run the test through ctest"
    for arguments in (["--version"], ["-s", "--version"]):
        done = run(display, *arguments)
        assert done.returncode == 0, (arguments, done)
        assert done.stdout == "Tessarix %s\n" % VERSION, done.stdout
        assert done.stderr == "", done.stderr


@with_display
def case_unknown_option(display):
    for option in ("--bogus", "--Headless", "--headless=1", "-h"):
        done = run(display, option)
        assert done.returncode == 2, (option, done)
        assert done.stdout == "", done.stdout
        assert done.stderr == ("tessarix: unknown option %s\n"
                               "Run \"tessarix --help\" to see the options.\n" % option), \
            done.stderr


@with_display
def case_setup_runs(display):
    """The set-up runs on this computer, which has no phone on its USB bus: without root the
    component set-up changes nothing and exits with 5; the Android set-up finds no phone in
    accessory mode, after asking connected ones to switch or not, and exits with 1167 (143 for a
    POSIX shell), 0 with --if-present; nothing of theirs is written and they print nothing."""
    assert all(not os.path.exists(rule) for rule in RULES), "a rule was there before the case"
    runs = [
        (["--setup-windows-components"], as_nobody, 5),
        (["--setup-android-usb"], as_nobody, 1167 % 256),
        (["--setup-android-usb", "--if-present"], as_nobody, 0),
        (["--setup-android-usb"], harness.dies_with_the_test, 1167 % 256),
        (["--setup-android-usb", "--prepare-connected", "--if-present"],
         harness.dies_with_the_test, 0),
    ]
    for arguments, user, code in runs:
        done = run(display, *arguments, user=user)
        assert done.returncode == code, (arguments, done)
        assert done.stdout == "" and done.stderr == "", (arguments, done)
    assert all(not os.path.exists(rule) for rule in RULES), "a set-up run wrote a rule"


if __name__ == "__main__":
    harness.run_cases(globals(), "command_line_test.py")
