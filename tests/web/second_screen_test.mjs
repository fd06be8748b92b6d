// The browser half of second_screen_test.py. The python half starts the second screen from the
// phone and checks what the phone hears of the panel's changes; the two meet on this process's
// standard input and output, one line each way.
import assert from 'node:assert/strict';

import { ask, openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

function command(page, cmd) {
  return page.evaluate((name) =>
    window.webkit.messageHandlers.tessarix.postMessage({ cmd: name, args: {} }), cmd);
}

async function checked(group) {
  return group.getByRole('radio', { checked: true }).allTextContents();
}

const START_EXTENDED = 'New sessions extend your desktop. Windows requires the separate experimental display driver. Changing this setting applies when you next start Second Screen.';
const START_MIRROR = 'New sessions share your existing display. No display driver is needed. Changing this setting applies when you next start Second Screen.';

async function openSecondScreenTab(page) {
  await page.getByRole('button', { name: 'Screen & Camera', exact: true }).click();
  await page.getByRole('tab', { name: /^Second Screen/ }).click();
  return page.getByRole('region', { name: 'Second Screen' });
}

const cases = {
  async second_screen(browser) {
    const { page, problems } = await openPage(browser);
    await page.goto(pageUrl);
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);

    // The first visit opens the feature set-up, whose Second Screen choice leads to the guide.
    await page.getByRole('button', { name: 'Screen & Camera', exact: true }).click();
    const setup = page.getByRole('dialog', { name: 'Set up Camera and Second Screen' });
    await setup.waitFor(wait);
    await setup.getByRole('button', { name: 'Second Screen', exact: true }).click();
    await setup.getByRole('button', { name: 'Choose Second Screen setup' }).click();
    const guide = page.getByRole('dialog', { name: 'Second Screen driver setup' });
    await guide.waitFor(wait);
    assert.equal(await setup.count(), 0);
    await guide.getByText('WINDOWS · EXPERIMENTAL', { exact: true }).waitFor(wait);
    await guide.getByText('Extended mode is not ready for automatic setup yet').waitFor(wait);
    assert.equal(await guide.getByRole('button', { name: 'Close driver guide' })
      .evaluate((b) => b === document.activeElement), true);
    await shot(page, 'web-second-screen-guide');
    await guide.getByRole('button', { name: 'Cancel' }).click();
    await guide.waitFor({ state: 'detached', ...wait });

    const panel = await openSecondScreenTab(page);
    await panel.getByText('USB READY', { exact: true }).waitFor(wait);
    await panel.getByText('Connect a mobile device by USB').waitFor(wait);
    await panel.getByText('USB only · 2 display slots available', { exact: true }).waitFor(wait);
    const startGroup = panel.getByRole('radiogroup', { name: 'Second Screen start mode' });
    assert.deepEqual(await checked(startGroup), ['Extended']);
    await panel.getByText(START_EXTENDED, { exact: true }).waitFor(wait);

    // The phone starts a second screen: the desktop's list reaches the panel.
    await ask('start', 'started');
    const rows = panel.locator('.ss-session');
    await rows.first().waitFor(wait);
    await panel.getByText('1 / 2 ACTIVE', { exact: true }).waitFor(wait);
    await panel.getByText('USB only · 1 display slot available', { exact: true }).waitFor(wait);
    assert.equal(await rows.count(), 1);
    const row = rows.first();
    // The registry's name, shown as text.
    assert.equal(await row.locator('.ss-name').textContent(), '<b>iPad</b>');
    assert.equal(await row.locator('.ss-size').textContent(), '1280 × 800 · 1Hz · USB');
    assert.equal(await row.locator('.ss-placement').textContent(), 'Position 1920, 0 · ios');
    const rowGroup = row.getByRole('radiogroup', { name: 'Display mode for <b>iPad</b>' });
    assert.deepEqual(await checked(rowGroup), ['Extended']);
    await page.getByRole('img', { name: 'Second Screen active' }).waitFor(wait);
    await shot(page, 'web-second-screen-session');
    await page.setViewportSize({ width: 900, height: 640 });
    await shot(page, 'web-second-screen-session-900x640');
    await page.setViewportSize({ width: 1180, height: 820 });

    // Mirror, as the phone hears it; then back to Extended.
    await rowGroup.getByRole('radio', { name: 'Mirror' }).click();
    await row.getByText('Mirrors the main display · ios', { exact: true }).waitFor(wait);
    assert.deepEqual(await checked(rowGroup), ['Mirror']);
    await ask('mirrored', 'phone mirrors');
    await shot(page, 'web-second-screen-mirror');
    await rowGroup.getByRole('radio', { name: 'Extended' }).click();
    await row.getByText(/^Position \d+, \d+ · ios$/).waitFor(wait);
    assert.deepEqual(await checked(rowGroup), ['Extended']);

    // The guide's Mirror stores the start mode; the running session keeps its own.
    await panel.getByRole('button', { name: 'Experimental setup guide' }).first().click();
    await guide.waitFor(wait);
    await guide.getByRole('button', { name: 'Use Mirror without a driver' }).click();
    await guide.waitFor({ state: 'detached', ...wait });
    assert.deepEqual(await checked(startGroup), ['Mirror']);
    await panel.getByText(START_MIRROR, { exact: true }).waitFor(wait);
    assert.deepEqual(await checked(rowGroup), ['Extended']);
    assert.equal((await command(page, 'second_screen_start_mode')).ok, 'mirror');

    // The start-mode choice of the panel; the guide's Escape and backdrop.
    await startGroup.getByRole('radio', { name: 'Extended' }).click();
    await panel.getByText(START_EXTENDED, { exact: true }).waitFor(wait);
    assert.equal((await command(page, 'second_screen_start_mode')).ok, 'extended');
    await startGroup.getByRole('radio', { name: 'Mirror' }).click();
    await panel.getByText(START_MIRROR, { exact: true }).waitFor(wait);
    await panel.getByRole('button', { name: 'Experimental setup guide' }).first().click();
    await guide.waitFor(wait);
    await page.keyboard.press('Escape');
    await guide.waitFor({ state: 'detached', ...wait });
    await panel.getByRole('button', { name: 'Experimental setup guide' }).first().click();
    await guide.waitFor(wait);
    await page.mouse.click(5, 400);
    await guide.waitFor({ state: 'detached', ...wait });

    // A new window reads the start mode and the sessions again.
    await page.reload();
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);
    const again = await openSecondScreenTab(page);
    await again.locator('.ss-session').first().waitFor(wait);
    assert.deepEqual(
      await checked(again.getByRole('radiogroup', { name: 'Second Screen start mode' })), ['Mirror']);

    // Stop: the phone is told and the list empties.
    await again.getByRole('button', { name: 'Stop' }).click();
    await again.getByText('USB READY', { exact: true }).waitFor(wait);
    await again.getByText('Connect a mobile device by USB').waitFor(wait);
    assert.equal(await again.locator('.ss-session').count(), 0);
    await ask('stopped', 'phone stopped');
    assert.deepEqual(problems, []);
  },
};

await runCase(cases);
