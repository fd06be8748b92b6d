// The browser half of preflight_test.py. The checks are the desktop's own answers; the one this
// case changes is the Apple Devices probe, a TCP service on this computer that the USB row looks
// for, which the case opens and later closes.
import assert from 'node:assert/strict';
import net from 'node:net';

import { openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

const NARROW = { width: 900, height: 640 };
const WIDE = { width: 1180, height: 820 };

function appleService() {
  const server = net.createServer((socket) => socket.destroy());
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(27015, '127.0.0.1', () => resolve(server));
  });
}

// Both sizes of one screen: the window's usual one and its minimum.
async function shots(page, name) {
  await shot(page, name);
  await page.setViewportSize(NARROW);
  await shot(page, `${name}-900x640`);
  await page.setViewportSize(WIDE);
}

const cases = {
  async preflight(browser) {
    const apple = await appleService();
    const { page, problems } = await openPage(browser, { onboarded: false });

    // The first read is held back until "Checking this computer..." has been seen; its answer is
    // the desktop's own.
    let releaseFirstRead;
    const firstReadHeld = new Promise((resolve) => (releaseFirstRead = resolve));
    let held = false;
    const commands = [];
    await page.route('**/__bridge', async (route) => {
      const { cmd } = JSON.parse(route.request().postData());
      commands.push(cmd);
      if (cmd === 'startup_preflight_status' && !held) {
        held = true;
        await firstReadHeld;
      }
      await route.continue();
    });
    await page.goto(pageUrl);
    const overlay = page.getByRole('dialog', { name: 'Prepare Tessarix' });
    await overlay.getByText('Checking this computer...', { exact: true }).waitFor(wait);
    await overlay.getByText('DESKTOP PREFLIGHT', { exact: true }).waitFor(wait);
    await shot(page, 'web-preflight-checking');
    releaseFirstRead();

    const rows = overlay.locator('.pf-check');
    await overlay.getByText('Local and USB connections', { exact: true }).waitFor(wait);
    const labels = await rows.locator('.pf-check-label').allTextContents();
    assert.deepEqual(labels, ['Application package', 'Keyboard and pointer control',
      'Network and firewall', 'USB device support', 'Optional feature drivers', 'Webcam output',
      'Local and USB connections']);
    const connections = rows.filter({ hasText: 'Local and USB connections' });
    assert.equal(await connections.locator('.pf-tag').textContent(), 'Required');
    await rows.filter({ hasText: 'Application package' }).getByRole('img', { name: 'Ready' }).waitFor(wait);
    const usb = rows.filter({ hasText: 'USB device support' });
    await usb.getByText(/Apple Devices USB support is ready\./).waitFor(wait);
    assert.equal(await usb.getByRole('button', { name: 'Get Apple Devices (Store)' }).count(), 0);
    // The computer lacks the controller driver, so its row offers the controller set-up.
    await rows.filter({ hasText: 'Optional feature drivers' })
      .getByRole('button', { name: 'Set up Controller' }).waitFor(wait);
    await overlay.getByRole('checkbox', { name: /Enable Google Analytics/ }).waitFor(wait);
    assert.equal(await overlay.getByRole('button', { name: 'Close preflight dialog' }).count(), 0);
    // Before Continue the page starts nothing itself. (The test server runs the companion services
    // from its own start, so the connections row may already read ready.)
    assert.equal(commands.includes('start_companion_services'), false);
    const proceed = overlay.getByRole('button', { name: 'Finish Windows Setup', exact: true });
    assert.equal(await proceed.isEnabled(), true);
    await shots(page, 'web-preflight-checks');

    await proceed.click();
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);
    assert.equal(commands.filter((cmd) => cmd === 'start_companion_services').length, 1);
    await overlay.waitFor({ state: 'detached', ...wait });
    const stored = await page.evaluate(() => [
      localStorage.getItem('tessarix.onboarding-completed-v1'),
      localStorage.getItem('tessarix.windows-preflight-complete-v1'),
      localStorage.getItem('tessarix.analytics.enabled'),
    ]);
    assert.deepEqual(stored, ['1', '1', 'true']);

    // The first visit of Screen & Camera opens the feature set-up, once.
    await page.getByRole('button', { name: 'Screen & Camera', exact: true }).click();
    const features = page.getByRole('dialog', { name: 'Set up Camera and Second Screen' });
    await features.waitFor(wait);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
      'Close feature setup');
    const camera = features.getByRole('button', { name: 'Camera', exact: true });
    assert.equal(await camera.getAttribute('aria-pressed'), 'true');
    await features.getByText('Make your phone a webcam', { exact: true }).waitFor(wait);
    await shots(page, 'web-feature-setup-camera');
    await features.getByRole('button', { name: 'Second Screen', exact: true }).click();
    assert.equal(await camera.getAttribute('aria-pressed'), 'false');
    await features.getByText('Extended mode needs a separate display driver.', { exact: true }).waitFor(wait);
    await shots(page, 'web-feature-setup-second-screen');
    // Tab stays inside: from the last button it comes back to the close button.
    await features.getByRole('button', { name: 'Back to Screen & Camera' }).focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
      'Close feature setup');
    await page.keyboard.press('Escape');
    await features.waitFor({ state: 'detached', ...wait });
    await page.getByRole('button', { name: 'Deck', exact: true }).click();
    await page.getByRole('button', { name: 'Screen & Camera', exact: true }).click();
    await page.waitForTimeout(300);
    assert.equal(await features.count(), 0);

    // A reload keeps onboarding: no overlay, the page starts the services itself.
    await page.reload();
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);
    assert.equal(await overlay.count(), 0);

    // The Apple Devices service goes away: the next read reports the USB row needing the store
    // app, and the overlay stays closed.
    await new Promise((resolve) => apple.close(resolve));
    const regressed = page.waitForResponse(async (response) => {
      if (!response.url().endsWith('/__bridge')) return false;
      if (JSON.parse(response.request().postData()).cmd !== 'startup_preflight_status') return false;
      return (await response.text()).includes('install Apple Devices');
    }, wait);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await regressed;
    await page.waitForTimeout(300);
    assert.equal(await overlay.count(), 0);
    assert.equal(await page.getByRole('dialog').count(), 0);
    await shot(page, 'web-preflight-after-regression');
    assert.deepEqual(problems, []);
  },
};

await runCase(cases);
