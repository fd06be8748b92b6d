// The browser half of obs_dialog_test.py: the OBS dialog against a real OBS Studio that asks for a
// password. The password comes in the environment and is only typed, never printed.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

const obsPort = process.env.TESSARIX_OBS_PORT;
const scene = process.env.TESSARIX_OBS_SCENE;
const secret = process.env.TESSARIX_OBS_SECRET;
const obsJson = path.join(process.env.TESSARIX_CONFIG_DIR, 'obs.json');
// OBS reconnects and answers its handshake within a few seconds; software OpenGL makes it slower.
const connecting = { timeout: 60000 };

// What obs.json holds, with the password reduced to whether one is stored and is not in clear.
function stored() {
  const file = JSON.parse(readFileSync(obsJson, 'utf8'));
  const password = file.password;
  assert.ok(password === undefined || (typeof password === 'string' && !password.includes(secret)),
    'obs.json holds the password in clear');
  return { host: file.host, port: file.port, hasPassword: password !== undefined };
}

async function openFromFooter(page) {
  await page.locator('.obs-badge').click();
  const dialog = page.getByRole('dialog', { name: 'OBS Studio Integration Guide' });
  await dialog.waitFor(wait);
  return dialog;
}

async function cardSays(dialog, title) {
  await dialog.locator('.obs-card-title', { hasText: new RegExp(`^${title}$`) }).waitFor(connecting);
}

async function save(dialog) {
  await dialog.getByRole('button', { name: 'Save & Connect', exact: true }).click();
  await dialog.getByRole('status').filter({ hasText: 'Saved! Connecting...' }).waitFor(wait);
}

const cases = {
  async obs_dialog(browser) {
    const { page, problems } = await openPage(browser);
    await page.setViewportSize({ width: 1180, height: 1100 });
    await page.goto(pageUrl);
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);

    let dialog = await openFromFooter(page);
    const host = dialog.getByLabel('Server Host / IP');
    const port = dialog.getByLabel('Port', { exact: true });
    const password = dialog.getByLabel('Server Password');
    const remove = dialog.getByRole('button', { name: 'Remove saved password' });
    await cardSays(dialog, 'OBS Studio Disconnected');
    assert.equal(await dialog.locator('.obs-tag').textContent(), 'OFFLINE');
    assert.equal(await host.inputValue(), '127.0.0.1');
    assert.equal(await port.inputValue(), '4455');
    assert.equal(await password.getAttribute('placeholder'), 'Leave blank if authentication disabled');
    assert.equal(await password.getAttribute('autocomplete'), 'new-password');
    assert.equal(await remove.isHidden(), true);

    // The guide follows the desktop's platform, and the user's choice until the next opening.
    const platforms = dialog.getByRole('group', { name: 'Select Operating System' });
    assert.deepEqual(await platforms.getByRole('button').allTextContents(), ['\uF8FF Mac', '⊞ Win', 'Linux']);
    assert.equal(await platforms.getByRole('button', { name: '⊞ Win' }).getAttribute('aria-pressed'), 'true');
    await dialog.getByRole('heading', { name: 'Where to Find Menu on Windows' }).waitFor(wait);
    assert.equal(await dialog.locator('.obs-menu-title').textContent(), 'OBS 30.x (64-bit, windows)');
    await shot(page, 'obs-dialog-windows');
    await dialog.getByRole('heading', { name: 'Supported Deck Actions' }).scrollIntoViewIfNeeded();
    await shot(page, 'obs-dialog-windows-guide');
    await platforms.getByRole('button', { name: 'Linux' }).click();
    for (const heading of ['Where to Find Menu on Linux', 'Linux Setup Walkthrough', 'Linux System Tips'])
      await dialog.getByRole('heading', { name: heading }).waitFor(wait);
    assert.equal(await dialog.locator('.obs-body').evaluate((body) => body.scrollTop), 0);
    assert.equal(await dialog.locator('.obs-menu-title').textContent(), 'OBS Studio (Linux)');
    await dialog.getByRole('heading', { name: 'Where to Find Menu on Linux' }).scrollIntoViewIfNeeded();
    await shot(page, 'obs-dialog-linux');
    await dialog.getByRole('button', { name: 'Close OBS guide' }).click();
    await dialog.waitFor({ state: 'hidden', ...wait });
    dialog = await openFromFooter(page);
    await dialog.getByRole('heading', { name: 'Where to Find Menu on Windows' }).waitFor(wait);

    // Port and password typed: the companion connects and the card names the scene.
    await port.fill(obsPort);
    await password.fill(secret);
    await dialog.getByRole('button', { name: 'Show password' }).click();
    assert.equal(await password.getAttribute('type'), 'text');
    await dialog.getByRole('button', { name: 'Hide password' }).click();
    assert.equal(await password.getAttribute('type'), 'password');
    await save(dialog);
    await cardSays(dialog, 'OBS Studio Connected');
    // The scene may reach the snapshot in a later patch than the connection itself.
    const sceneLine = `Connected via local WebSocket on 127.0.0.1:${obsPort}. Active scene: "${scene}".`;
    await dialog.locator('.obs-card-line', { hasText: sceneLine }).waitFor(wait);
    assert.equal(await dialog.locator('.obs-card-line').textContent(), sceneLine);
    assert.equal(await dialog.locator('.obs-tag').textContent(), 'READY');
    assert.equal(await page.locator('.obs-badge').getAttribute('title'),
      `OBS Studio Connected (${scene}) - Click for setup guide`);
    await shot(page, 'obs-dialog-connected');
    // The message goes by itself after three seconds.
    await dialog.locator('.obs-message').waitFor({ state: 'hidden', timeout: 10000 });
    assert.deepEqual(stored(), { host: '127.0.0.1', port: Number(obsPort), hasPassword: true });

    // A later window never sees the password: the field is empty and says one is saved.
    await page.reload();
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);
    dialog = await openFromFooter(page);
    await page.waitForFunction((wanted) =>
      document.querySelector('#obs-port')?.value === wanted, obsPort, wait);
    assert.equal(await password.inputValue(), '');
    assert.equal(await password.getAttribute('placeholder'), 'Password saved. Leave blank to keep it');
    await remove.waitFor(wait);
    await shot(page, 'obs-dialog-saved-password');

    // A port where nothing listens, then the right one again with the host retyped and the
    // password field untouched: the reconnect authenticates with the stored password.
    await port.fill('1');
    await save(dialog);
    await cardSays(dialog, 'OBS Studio Disconnected');
    assert.deepEqual(stored(), { host: '127.0.0.1', port: 1, hasPassword: true });
    await host.fill('127.0.0.1');
    await port.fill(obsPort);
    await save(dialog);
    await cardSays(dialog, 'OBS Studio Connected');
    assert.deepEqual(stored(), { host: '127.0.0.1', port: Number(obsPort), hasPassword: true });

    // The browser's own check refuses a port out of range; nothing is saved.
    await dialog.locator('.obs-message').waitFor({ state: 'hidden', timeout: 10000 });
    await port.fill('70000');
    await dialog.getByRole('button', { name: 'Save & Connect', exact: true }).click();
    assert.equal(await port.evaluate((input) => input.validity.valid), false);
    await page.waitForTimeout(500);
    assert.equal(await dialog.locator('.obs-message').isHidden(), true);
    assert.equal(stored().port, Number(obsPort));
    await port.fill(obsPort);

    // Removing the password is deliberate: OBS then refuses the companion.
    await remove.click();
    await dialog.getByRole('status').filter({ hasText: 'Saved! Connecting...' }).waitFor(wait);
    await cardSays(dialog, 'OBS Studio Disconnected');
    assert.deepEqual(stored(), { host: '127.0.0.1', port: Number(obsPort), hasPassword: false });
    await remove.waitFor({ state: 'hidden', ...wait });
    assert.equal(await password.getAttribute('placeholder'), 'Leave blank if authentication disabled');

    // "Configure in Deck Editor" closes and shows the deck; a press on the backdrop closes too.
    await dialog.getByRole('button', { name: 'Configure in Deck Editor' }).click();
    await dialog.waitFor({ state: 'hidden', ...wait });
    assert.equal(await page.getByRole('button', { name: 'Deck', exact: true }).getAttribute('aria-current'), 'page');
    dialog = await openFromFooter(page);
    await page.mouse.click(8, 500);
    await dialog.waitFor({ state: 'hidden', ...wait });

    assert.deepEqual(problems, []);
  },
};

await runCase(cases);
