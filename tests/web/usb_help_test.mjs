// The browser half of usb_help_test.py. The dialog's statuses are the desktop's own answers; the
// case holds one set-up run in the bridge to look at the busy dialog, opens the Apple service
// probe's port itself, and asks the python half to plug and unplug the cable.
import assert from 'node:assert/strict';
import net from 'node:net';

import { ask, openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

function appleService() {
  const server = net.createServer((socket) => socket.destroy());
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(27015, '127.0.0.1', () => resolve(server));
  });
}

// The desktop's own answer to a command, asked through the page's bridge.
function command(page, cmd) {
  return page.evaluate((name) =>
    window.webkit.messageHandlers.tessarix.postMessage({ cmd: name, args: {} }), cmd);
}

async function footer(dialog) {
  const buttons = dialog.locator('.uh-footer button');
  return Promise.all([0, 1].map(async (i) => {
    const button = buttons.nth(i);
    return [await button.textContent(), await button.isEnabled()];
  }));
}

const cases = {
  async usb_help(browser) {
    const { page, problems } = await openPage(browser);
    let releaseSetup = null;
    let holdSetup = false;
    await page.route('**/__bridge', async (route) => {
      const { cmd } = JSON.parse(route.request().postData());
      if (cmd === 'setup_windows_components' && holdSetup) {
        holdSetup = false;
        await new Promise((resolve) => (releaseSetup = resolve));
      }
      await route.continue();
    });
    await page.goto(pageUrl);
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);

    // The first visit of Devices opens the help at its first step.
    await page.getByRole('button', { name: 'Devices', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Connect your phone by USB' });
    await dialog.waitFor(wait);
    const close = dialog.getByRole('button', { name: 'Close USB help' });
    assert.equal(await close.evaluate((b) => b === document.activeElement), true);
    await dialog.getByRole('heading', { name: '1. Connect and unlock your phone' }).waitFor(wait);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', ...wait });

    // The listed iPhone refuses its cable for now: seen, not connected. Opened now, the help
    // starts on the iPhone path.
    await page.getByText('iPhone detected. Unlock it, tap Trust, and keep Tessarix open.').waitFor(wait);
    const guide = page.getByRole('button', { name: 'USB Setup Guide' });
    await guide.click();
    await dialog.waitFor(wait);
    const progress = dialog.getByRole('list', { name: 'Setup progress' });
    assert.deepEqual(await progress.locator('li').allTextContents(),
      ['1Connect', '2Set up', '3Pair', '4Check']);
    assert.equal(await progress.locator('[aria-current="step"]').textContent(), '1Connect');
    await dialog.getByRole('heading', { name: '1. Connect and unlock your phone' }).waitFor(wait);
    await dialog.getByText('No USB debugging or Developer options are needed.').waitFor(wait);
    const iphone = dialog.getByRole('button', { name: 'iPhone / iPad' });
    const android = dialog.getByRole('button', { name: 'Android', exact: true });
    assert.equal(await iphone.getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await footer(dialog), [['Close', true], ['Next: set up', true]]);
    // Tab stays inside: Shift+Tab from the first button goes to the last.
    await page.keyboard.press('Shift+Tab');
    assert.equal(await dialog.getByRole('button', { name: 'Next: set up' })
      .evaluate((b) => b === document.activeElement), true);
    await page.keyboard.press('Tab');
    assert.equal(await close.evaluate((b) => b === document.activeElement), true);
    await shot(page, 'web-usb-help-connect');

    // Set up, iPhone path: no Apple service yet, so it cannot be left.
    await dialog.getByRole('button', { name: 'Next: set up' }).click();
    await dialog.getByRole('heading', { name: '2. Prepare this computer' }).waitFor(wait);
    assert.equal(await progress.locator('[aria-current="step"]').textContent(), '2Set up');
    assert.equal(await progress.locator('li.complete').count(), 1);
    await dialog.getByText('Apple USB support has not been detected yet.').waitFor(wait);
    await dialog.getByText(/^Tap Trust on your phone/).waitFor(wait);
    await dialog.getByText(/^USB, webcam and controller setup does not install/).waitFor(wait);
    assert.deepEqual(await footer(dialog), [['Back', true], ['Next: pair', false]]);

    // The Android path: the driver list from the desktop's checks.
    await android.click();
    assert.equal(await android.getAttribute('aria-pressed'), 'true');
    const components = dialog.getByRole('list', { name: 'Driver installation status' });
    await components.waitFor(wait);
    const rows = components.locator('li');
    assert.deepEqual(await rows.locator('strong').allTextContents(),
      ['Android USB driver', 'Tessarix Camera', 'Controller driver']);
    assert.deepEqual(await rows.locator('.uh-component-state').allTextContents(),
      ['Connect your phone to check', 'Needs setup', 'Needs setup']);
    assert.deepEqual(await rows.getByRole('button').allTextContents(),
      ['Install webcam', 'Install controller']);
    assert.deepEqual(await footer(dialog), [['Back', true], ['Next: pair', false]]);
    await shot(page, 'web-usb-help-setup');

    // A set-up run held busy: nothing closes the dialog and the seconds count.
    holdSetup = true;
    await dialog.getByRole('button', { name: 'Install missing drivers' }).click();
    await dialog.getByRole('button', { name: 'Setting up…' }).waitFor(wait);
    await dialog.getByText(/^Installing USB, webcam and controller support\./).waitFor(wait);
    await dialog.getByText('Elapsed: 2s', { exact: true }).waitFor(wait);
    assert.equal(await close.isDisabled(), true);
    assert.equal(await android.isDisabled(), true);
    assert.deepEqual(await footer(dialog), [['Back', false], ['Next: pair', false]]);
    assert.deepEqual(await rows.locator('.uh-component-state').allTextContents(),
      ['Setting up…', 'Setting up…', 'Setting up…']);
    await shot(page, 'web-usb-help-busy');
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 400);
    assert.equal(await dialog.count(), 1);
    releaseSetup();
    // This computer has none of the components, so the run ends unready: the desktop's sentence
    // shows as the dialog's alert and the set-up step still cannot be left.
    await dialog.getByRole('alert').filter({ hasText: /^Setup results: webcam not ready;/ }).waitFor(wait);
    await dialog.getByRole('button', { name: 'Install missing drivers' }).waitFor(wait);
    assert.equal(await dialog.getByText(/^Elapsed/).isVisible(), false);
    assert.deepEqual(await footer(dialog), [['Back', true], ['Next: pair', false]]);

    // Back on the iPhone path, the Apple service appears and a check finds it.
    await iphone.click();
    const apple = await appleService();
    await dialog.getByRole('button', { name: 'Check again after installing' }).click();
    await dialog.getByText('Apple USB support is detected on this PC.').waitFor(wait);
    assert.deepEqual(await footer(dialog), [['Back', true], ['Next: pair', true]]);

    // Pair: the PIN in two groups of three.
    await dialog.getByRole('button', { name: 'Next: pair' }).click();
    await dialog.getByRole('heading', { name: '3. Pair your phone' }).waitFor(wait);
    await dialog.getByText('Once you open pairing, the code will appear here.').waitFor(wait);
    await dialog.getByRole('button', { name: 'Show pairing code' }).click();
    await dialog.getByText('Enter this code on your phone if asked').waitFor(wait);
    const pin = await dialog.locator('.uh-pin').textContent();
    assert.match(pin, /^\d{3} \d{3}$/);
    const session = await command(page, 'pairing_status');
    assert.equal(pin, `${session.ok.pin.slice(0, 3)} ${session.ok.pin.slice(3)}`);
    await shot(page, 'web-usb-help-pair');

    // Check: waiting for the cable, then the tick once the phone is on it.
    await dialog.getByRole('button', { name: 'Next: check' }).click();
    await dialog.getByRole('heading', { name: '4. Check your phone’s connection' }).waitFor(wait);
    await dialog.getByText('You only need the iPhone or iPad selected in this guide and this computer.')
      .waitFor(wait);
    await dialog.getByText(/^Waiting for your phone’s USB connection\./).waitFor(wait);
    const tick = dialog.getByRole('checkbox', { name: 'I can move this computer’s pointer using this phone.' });
    assert.equal(await tick.isDisabled(), true);
    assert.deepEqual(await footer(dialog), [['Back', true], ['Done', false]]);
    await ask('plug', 'plugged');
    await dialog.getByText('This computer has an active USB connection to your iPhone or iPad.')
      .waitFor(wait);
    await tick.check();
    assert.deepEqual(await footer(dialog), [['Back', true], ['Done', true]]);
    await shot(page, 'web-usb-help-check');
    await ask('unplug', 'unplugged');
    await dialog.getByText(/^Waiting for your phone’s USB connection\./).waitFor(wait);
    assert.equal(await tick.isChecked(), false);
    assert.equal(await tick.isDisabled(), true);
    assert.deepEqual(await footer(dialog), [['Back', true], ['Done', false]]);

    // Back to the start and out; the other openers of the Devices screen, Escape and the backdrop.
    for (let i = 0; i < 3; i += 1) await dialog.getByRole('button', { name: 'Back' }).click();
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await dialog.waitFor({ state: 'detached', ...wait });
    await guide.click();
    await dialog.getByRole('heading', { name: '1. Connect and unlock your phone' }).waitFor(wait);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', ...wait });
    assert.equal(await guide.evaluate((b) => b === document.activeElement), true);
    await page.getByRole('button', { name: 'Driver Setup Guide' }).click();
    await dialog.getByRole('heading', { name: '2. Prepare this computer' }).waitFor(wait);
    await page.mouse.click(5, 400);
    await dialog.waitFor({ state: 'detached', ...wait });
    apple.close();
    assert.deepEqual(problems, []);
  },
};

await runCase(cases);
