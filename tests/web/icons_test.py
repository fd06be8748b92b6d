"""Deck icons in chromium: glyph icons rendered by the page and a cropped photo, both stored
through store_custom_deck_icon and read back by a phone from the asset route with its token."""

import json
import os
import struct
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_harness import ORIGIN, PHONE, run_browser, run_cases, with_shell  # noqa: E402


def fetch_asset(asset_id, origin):
    request = urllib.request.Request(f"http://127.0.0.1:4177/assets/{asset_id}?token={PHONE}",
                                     headers={"Origin": origin} if origin else {})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, dict(response.headers), response.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:16]
    return struct.unpack(">II", data[16:24])


def case_icons():
    def body(env):
        ids_file = os.path.join(env["TESSARIX_TEST_SHOTS"], "web-icons-ids.json")
        run_browser("icons_test.mjs", "icons", dict(env, TESSARIX_ICON_IDS=ids_file))
        with open(ids_file) as file:
            ids = json.load(file)
        assert any(i.startswith("app-icon-photo-") for i in ids), ids
        assert "app-icon-custom-play-0f766e.png" in ids, ids
        for asset_id in ids:
            status, headers, data = fetch_asset(asset_id, None)
            assert status == 200, (asset_id, status, data)
            assert headers["Content-Type"] == "image/png", headers
            assert png_size(data) == (512, 512), asset_id
            assert "Access-Control-Allow-Origin" not in headers, headers
            status, headers, _ = fetch_asset(asset_id, ORIGIN)
            assert status == 200 and headers["Access-Control-Allow-Origin"] == ORIGIN, headers
            status, headers, _ = fetch_asset(asset_id, "http://elsewhere.example")
            assert "Access-Control-Allow-Origin" not in headers, (status, headers)
    with_shell("web-icons", body)


if __name__ == "__main__":
    run_cases(globals())
