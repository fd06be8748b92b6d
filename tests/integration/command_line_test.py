#!/usr/bin/python3
"""The real program's command line as a new user tries it: --help and --version print and end
with 0, an unknown option ends with a clear error and 2, and none of them opens a window, loads
the window's toolkit, starts a companion or writes to the configuration folder.

Usage: command_line_test.py <case>; ctest runs one process per case.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402

# The program's version as the build sets it (the project's version).
VERSION = os.environ.get("TESSARIX_PROGRAM_VERSION", "")


def run(display, *arguments):
    """Runs the program with a display (so that a window could open if the program tried) and
    fresh folders; answers the finished process and asserts that nothing was kept."""
    root = harness.new_folder("command-line")
    config = os.path.join(root, "config")
    os.makedirs(config)
    loaded = os.path.join(root, "loaded")
    env = dict(os.environ, TESSARIX_CONFIG_DIR=config, XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CONFIG_HOME=os.path.join(root, "xdg-config"), HOME=root,
               DISPLAY=display.display, **harness.loader_listing(loaded))
    done = subprocess.run([harness.BINARY, *arguments], env=env, capture_output=True, text=True,
                          timeout=harness.START_LIMIT, preexec_fn=harness.dies_with_the_test)
    assert os.listdir(config) == [], "the configuration folder was written: %r" % os.listdir(config)
    toolkit = harness.window_toolkit_among(harness.loaded_files(loaded))
    assert not toolkit, "%r loaded the window's toolkit: %r" % (arguments, toolkit)
    assert not os.path.exists(os.path.join(root, "data")), "the window's storage was made"
    harness.assert_clean_stderr(done.stderr)
    return done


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


if __name__ == "__main__":
    harness.run_cases(globals(), "command_line_test.py")
