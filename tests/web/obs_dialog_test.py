"""The OBS connection dialog in chromium over the real desktop set-up, against a real OBS Studio
under Xvfb whose websocket server asks for a password: the page saves port and password and the
card shows the connection and the scene; a later window that never saw the password saves other
settings and then the right ones again with the password field untouched, and OBS still takes the
stored password; removing it on purpose leaves OBS refusing the companion. Skipped (77) when OBS
cannot start here, as the other OBS Studio case."""

import asyncio
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "obs"))
from web_harness import harness, run_browser, run_cases, with_shell  # noqa: E402
import obs_client_test as client_test  # noqa: E402
import obs_studio_test as studio  # noqa: E402


def case_obs_dialog():
    harness.ensure_own_network()
    for program in ("obs", "Xvfb"):
        if shutil.which(program) is None:
            studio.skip(f"{program} is not installed")
    folder = harness.new_folder("web-obs-studio")
    port = client_test.free_tcp_port()
    display = studio.Display()
    obs = None
    try:
        obs = studio.ObsStudio(folder, display.name, port)

        async def ready():
            controller = await obs.wait_ready()
            scene = (await controller.request("GetCurrentProgramScene"))["currentProgramSceneName"]
            await controller.client.close()
            return scene

        scene = asyncio.run(ready())

        def body(env):
            # Handed over in the environment, never printed: the browser half types it.
            run_browser("obs_dialog_test.mjs", "obs_dialog",
                        dict(env, TESSARIX_OBS_PORT=str(port), TESSARIX_OBS_SCENE=scene,
                             TESSARIX_OBS_SECRET=studio.PASSWORD))
        with_shell("web-obs-dialog", body)
    finally:
        if obs is not None:
            obs.stop()
        display.stop()


if __name__ == "__main__":
    run_cases(globals())
