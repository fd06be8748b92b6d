// The browser half of camera_test.py: the Screen & Camera screen, its tabs, the webcam set-up
// block in its three places, and a phone's camera started, changed and stopped from the panel.
//
// This machine has no v4l2loopback module, the webcam component on Linux, so the desktop reports
// it missing and says how to load it. After the missing state has been checked, the page plays a
// computer on which the component is ready: the webcam part (systemCamera) of the desktop's
// camera replies and camera events is replaced on its way into the page. Everything else is the
// desktop's own answer.
import assert from 'node:assert/strict';

import { expectLine, openPage, pageUrl, runCase, shot, shotDir, wait } from './browser_harness.mjs';

const MISSING_MESSAGE =
  'The v4l2loopback kernel module is not loaded. Load it with "sudo modprobe v4l2loopback ' +
  'exclusive_caps=1" (package v4l2loopback-dkms on Debian and Ubuntu), then check again.';

function webcamPlay() {
  window.__webcamPlay = 'real';
  const cameras = {
    readyToActivate: {
      supported: true, bundled: true, available: false, status: 'readyToActivate',
      message: 'Enable Tessarix Camera to make it available to camera applications.',
    },
    ready: {
      supported: true, bundled: true, available: true, status: 'ready',
      message: 'Tessarix Camera is available to Windows Camera and legacy camera applications.',
    },
  };
  const play = (status) => {
    const camera = cameras[window.__webcamPlay];
    if (camera && status && typeof status === 'object') status.systemCamera = { ...camera };
  };
  const handler = window.webkit.messageHandlers.tessarix;
  const post = handler.postMessage.bind(handler);
  const statusCommands = ['camera_status', 'configure_camera', 'activate_camera_extension'];
  handler.postMessage = async (message) => {
    const reply = await post(message);
    if (statusCommands.includes(message.cmd) && reply && reply.ok) play(reply.ok);
    return reply;
  };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    set onmessage(listener) {
      super.onmessage = listener && ((event) => {
        if (typeof event.data !== 'string') return listener(event);
        let data = event.data;
        try {
          const parsed = JSON.parse(data);
          if (parsed.type === 'camera.status' && parsed.diagnostics) {
            play(parsed.diagnostics);
            data = JSON.stringify(parsed);
          }
        } catch {
          // Not JSON: the page's own handling reports it.
        }
        return listener(new MessageEvent('message', { data }));
      });
    }
    get onmessage() { return super.onmessage; }
  };
}

// Entries of a choice are never visible themselves, so they are waited for by their texts.
async function waitOption(page, label, text) {
  await page.waitForFunction(([name, wanted]) =>
    [...document.querySelectorAll(`select[aria-label="${name}"] option`)].some((o) => o.textContent === wanted),
  [label, text], wait);
}

async function optionTexts(select) {
  return select.locator('option').allTextContents();
}

async function waitText(locator, text) {
  await locator.filter({ hasText: text }).first().waitFor(wait).catch(async () => {
    assert.fail(`expected ${JSON.stringify(text)}, saw ${JSON.stringify(await locator.allTextContents())}`);
  });
}

const cases = {
  async camera(browser) {
    // The Devices screen is visited here only for its webcam block, not its first-visit guide.
    const { page, problems } = await openPage(browser, { seenSetups: ['devices'] });
    await page.addInitScript(webcamPlay);
    await page.goto(pageUrl);
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);
    await page.getByRole('button', { name: 'Screen & Camera', exact: true }).click();

    // The first visit opens the feature set-up dialog, whose camera block has its guide open.
    const dialog = page.getByRole('dialog', { name: 'Set up Camera and Second Screen' });
    await dialog.waitFor(wait);
    const dialogBlock = dialog.locator('.cam-setup');
    await waitText(dialogBlock.locator('.cam-setup-title'), 'Camera component missing');
    assert.equal(await dialogBlock.locator('.cam-setup-detail').textContent(), MISSING_MESSAGE);
    assert.equal(await dialogBlock.getByRole('button', { name: 'Setup help' }).getAttribute('aria-expanded'), 'true');
    assert.deepEqual(await dialogBlock.locator('.cam-steps strong').allTextContents(),
      ['Finish Windows setup.', 'Allow your video apps.', 'Reopen your video app.']);
    await shot(page, 'web-camera-feature-setup');
    await dialog.getByRole('button', { name: 'Back to Screen & Camera', exact: true }).click();
    await dialog.waitFor({ state: 'detached', ...wait });

    // The screen opens on Camera; the webcam is missing on this machine, so nothing can start.
    const screen = page.getByRole('region', { name: 'Screen & Camera' });
    await screen.getByRole('heading', { name: 'Screen & Camera' }).waitFor(wait);
    const tabs = screen.getByRole('tablist', { name: 'Screen and camera features' });
    const cameraTab = tabs.getByRole('tab', { name: 'Camera' });
    const screenTab = tabs.getByRole('tab', { name: 'Second Screen' });
    assert.equal(await cameraTab.getAttribute('aria-selected'), 'true');
    const panel = screen.getByRole('region', { name: 'Camera' });
    const badge = panel.locator('.cam-badge');
    const footer = panel.locator('.cam-footer');
    const block = panel.getByRole('complementary', { name: 'Computer setup' }).locator('.cam-setup');
    const main = panel.locator('.cam-main-button');
    const select = (label) => panel.getByLabel(label, { exact: true });
    await waitText(block.locator('.cam-setup-title'), 'Camera component missing');
    assert.equal(await badge.textContent(), 'Setup needed');
    assert.equal(await block.locator('.cam-setup-detail').textContent(), MISSING_MESSAGE);
    // The missing component offers no action of its own.
    assert.equal(await block.locator(':scope > .dv-button').isVisible(), false);
    assert.equal(await footer.textContent(), 'Finish webcam setup on this computer before starting.');
    assert.equal(await main.textContent(), 'Start camera');
    assert.equal(await main.isDisabled(), true);
    assert.deepEqual((await optionTexts(select('Phone or tablet'))).sort(),
      ['<b>iPad</b> · Offline', 'Choose a device', 'Pixel · Offline']);
    assert.deepEqual(await optionTexts(select('Lens')), ['Rear camera', 'Front camera']);
    assert.deepEqual(await optionTexts(select('Resolution')), ['640 × 480', '1280 × 720', '1920 × 1080']);
    assert.equal(await select('Resolution').inputValue(), '720p');
    assert.deepEqual(await optionTexts(select('Frame rate')), ['30 fps']);
    assert.equal(await select('Frame rate').isDisabled(), true);
    assert.equal(await panel.getByLabel('Stabilization').isHidden(), true);
    await panel.getByText('Start the camera to discover this device’s lenses, resolutions and frame rates.').waitFor(wait);

    // The guide and its two actions: this machine has no Windows settings to open.
    const guideSwitch = block.getByRole('button', { name: 'Setup help' });
    assert.equal(await guideSwitch.getAttribute('aria-expanded'), 'false');
    await guideSwitch.click();
    assert.equal(await guideSwitch.getAttribute('aria-expanded'), 'true');
    await block.getByRole('button', { name: 'Open camera privacy settings' }).click();
    const blockError = block.getByRole('alert');
    await blockError.waitFor(wait);
    assert.match(await blockError.textContent(), /could not open camera settings/);
    await shot(page, 'web-camera-setup-missing');
    await block.getByRole('button', { name: 'Check again' }).click();
    await blockError.waitFor({ state: 'hidden', ...wait });

    // The tab list: click, arrows, Home and End; the camera keeps its state behind the other tab.
    await screenTab.click();
    assert.equal(await screenTab.getAttribute('aria-selected'), 'true');
    assert.equal(await screen.locator('.second-screen-panel').isVisible(), true);
    assert.equal(await panel.isVisible(), false);
    await screenTab.press('ArrowLeft');
    assert.equal(await cameraTab.getAttribute('aria-selected'), 'true');
    assert.ok(await cameraTab.evaluate((tab) => tab === document.activeElement));
    await cameraTab.press('End');
    assert.ok(await screenTab.evaluate((tab) => tab === document.activeElement));
    await screenTab.press('Home');
    assert.equal(await panel.isVisible(), true);
    assert.equal(await screen.locator('.second-screen-panel').isVisible(), false);

    // The Devices screen's permissions show the block on its own.
    await page.getByRole('button', { name: 'Devices', exact: true }).click();
    const permissions = page.getByRole('region', { name: 'Permissions' });
    const devicesBlock = permissions.locator('.cam-setup');
    await waitText(devicesBlock.locator('.cam-setup-title'), 'Camera component missing');
    assert.equal(await devicesBlock.getByRole('button', { name: 'Setup help' }).getAttribute('aria-expanded'), 'false');
    await permissions.scrollIntoViewIfNeeded();
    await permissions.screenshot({ path: `${shotDir}/web-camera-devices-block.png` });
    await page.getByRole('button', { name: 'Screen & Camera', exact: true }).click();
    await panel.waitFor(wait);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await cameraTab.getAttribute('aria-selected'), 'true');

    // A lone connected phone or tablet is chosen by itself; a second one changes nothing.
    console.log('tablet?');
    await expectLine('tablet');
    await waitOption(page, 'Phone or tablet', '<b>iPad</b> · Connected');
    await page.waitForFunction(
      () => document.querySelector('select[aria-label="Phone or tablet"]')?.selectedOptions[0]?.textContent ===
        '<b>iPad</b> · Connected', null, wait);
    console.log('phone?');
    await expectLine('phone');
    await waitOption(page, 'Phone or tablet', 'Pixel · Connected');
    assert.equal(await select('Phone or tablet').locator('option:checked').textContent(), '<b>iPad</b> · Connected');

    // A computer whose component is present but not registered, then one where it is.
    await page.evaluate(() => { window.__webcamPlay = 'readyToActivate'; });
    await block.getByRole('button', { name: 'Setup help' }).click();
    await block.getByRole('button', { name: 'Check again' }).click();
    await waitText(block.locator('.cam-setup-title'), 'Set up your webcam');
    assert.equal(await block.locator('.cam-setup-detail').textContent(),
      'Enable Tessarix Camera once to make your phone available in video apps.');
    const enable = block.getByRole('button', { name: 'Finish Windows setup', exact: true });
    await enable.click();
    await enable.waitFor(wait);
    assert.equal(await enable.isDisabled(), false);
    // An elevated set-up that finishes nothing: its text shows and the guide opens.
    await blockError.waitFor(wait);
    assert.match(await blockError.textContent(), /webcam not ready/);
    assert.equal(await block.getByRole('button', { name: 'Setup help' }).getAttribute('aria-expanded'), 'true');
    await page.evaluate(() => { window.__webcamPlay = 'ready'; });
    await block.getByRole('button', { name: 'Check again' }).click();
    await waitText(block.locator('.cam-setup-title'), 'Webcam enabled');
    assert.equal(await block.locator('.cam-setup-detail').textContent(), 'Select Tessarix Camera in your video app.');
    await block.getByRole('button', { name: 'Webcam setup & help' }).waitFor(wait);
    await waitText(badge, 'Standby');
    assert.equal(await main.isDisabled(), false);
    // The guide is closed again for the shots of the panel.
    await block.getByRole('button', { name: 'Webcam setup & help' }).click();

    await select('Phone or tablet').selectOption({ label: 'Pixel · Connected' });
    assert.equal(await footer.textContent(),
      'Your device will ask for camera access if needed. Keep Tessarix open while streaming.');
    assert.equal(await main.isDisabled(), false);
    await shot(page, 'web-camera-idle');

    // Start: the phone answers, streams, and the panel goes live with the phone's own modes.
    await main.click();
    await waitText(badge, 'Live');
    console.log('started');
    await expectLine('pictures');
    await waitText(footer, 'Pixel is streaming · 640 × 480. Choose Tessarix Camera in your video app.');
    assert.equal(await main.textContent(), 'Stop camera');
    assert.equal(await select('Phone or tablet').isDisabled(), true);
    assert.deepEqual(await optionTexts(select('Lens')), ['Wide', 'Ultra Wide', 'Front camera']);
    assert.equal(await select('Lens').inputValue(), 'wide');
    assert.deepEqual(await optionTexts(select('Resolution')), ['640 × 480', '1280 × 720']);
    assert.equal(await select('Resolution').inputValue(), '640x480');
    assert.equal(await select('Frame rate').isDisabled(), false);
    assert.equal(await select('Stabilization').inputValue(), 'responsive');
    await panel.getByText('Resolution and frame rate options come from the selected lens. You can also change them on your phone.').waitFor(wait);
    // The header's tab marks the running camera.
    await page.locator('[aria-label="Camera active"]').waitFor({ state: 'visible', ...wait });
    await shot(page, 'web-camera-live');
    // At the window's minimum width the set-up aside goes under the controls.
    await page.setViewportSize({ width: 900, height: 640 });
    const [controls, aside] = await page.evaluate(() =>
      ['.cam-main', '.cam-aside'].map((s) => document.querySelector(s).getBoundingClientRect().toJSON()));
    assert.ok(controls.bottom <= aside.top, JSON.stringify([controls, aside]));
    await shot(page, 'web-camera-live-narrow');
    await page.setViewportSize({ width: 1180, height: 820 });

    // Apply sends the new choices while streaming, without a wait for the device.
    await select('Resolution').selectOption('1280x720');
    assert.deepEqual(await optionTexts(select('Frame rate')), ['30 fps', '60 fps']);
    await select('Frame rate').selectOption('60');
    await select('Stabilization').selectOption('maximum');
    await panel.getByLabel('Darken phone screen').check();
    await panel.getByRole('button', { name: 'Apply settings' }).click();
    assert.notEqual(await badge.textContent(), 'Connecting…');
    await main.filter({ hasText: 'Stop camera' }).waitFor(wait);
    assert.equal(await badge.textContent(), 'Live');
    console.log('applied');
    await expectLine('checked');
    assert.equal(await select('Frame rate').inputValue(), '60');

    await main.click();
    await waitText(badge, 'Standby');
    await main.filter({ hasText: 'Start camera' }).waitFor(wait);
    assert.equal(await select('Phone or tablet').isDisabled(), false);
    console.log('stopped');
    assert.deepEqual(problems, []);
  },
};

await runCase(cases);
