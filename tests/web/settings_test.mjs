// The browser half of settings_test.py. Start at login and clipboard sharing are the desktop's own
// (the autostart entry under $XDG_CONFIG_HOME, privacy.json in the configuration folder); the
// update reminder comes from the local manifest server that the desktop's update check reads.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

const AUTOSTART_ENTRY = path.join(process.env.XDG_CONFIG_HOME, 'autostart', 'tessarix.desktop');
const PRIVACY = path.join(process.env.TESSARIX_CONFIG_DIR, 'privacy.json');
const SNOOZE_KEY = 'tessarix.update.snooze.windowsStandaloneX86.1.5.0';
const PAGE_ORIGIN = new URL(pageUrl).origin;

async function until(check, what) {
  for (let i = 0; i < 300; i++) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

function activeName(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    return active?.getAttribute('aria-label') || active?.textContent || '';
  });
}

function clipboardStored() {
  if (!fs.existsSync(PRIVACY)) return null;
  return JSON.parse(fs.readFileSync(PRIVACY, 'utf8')).clipboardSharing;
}

const cases = {
  async settings(browser) {
    const { page, problems } = await openPage(browser);
    // Everything the page asks for over the network, websockets included.
    const addresses = [];
    page.on('request', (request) => addresses.push(request.url()));
    page.on('websocket', (socket) => addresses.push(socket.url()));
    await page.goto(pageUrl);
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);

    await page.getByRole('button', { name: 'Settings and preferences' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings & Preferences' });
    await settings.waitFor(wait);
    for (const title of ['Open at Login', 'Clipboard Sharing', 'Anonymous Usage Analytics',
      'System Permissions & Drivers', 'OBS Studio Integration', 'Network Identity']) {
      await settings.getByText(title, { exact: true }).waitFor(wait);
    }
    await settings.getByText('Setup / Guide', { exact: true }).waitFor(wait);

    // Start at login: the desktop's XDG entry appears with this program's path, then goes.
    const login = settings.getByRole('switch', { name: 'Open Tessarix at login' });
    await until(() => login.isEnabled(), 'the start-at-login status');
    assert.equal(await login.getAttribute('aria-checked'), 'false');
    assert.equal(fs.existsSync(AUTOSTART_ENTRY), false);
    await login.click();
    await until(async () => (await login.getAttribute('aria-checked')) === 'true', 'login on');
    const entry = fs.readFileSync(AUTOSTART_ENTRY, 'utf8');
    assert.ok(entry.includes(fs.realpathSync(process.env.SHELL_TEST_SERVER)), entry);
    // The switch slides for 150 ms; the pictures show it settled.
    await page.waitForTimeout(400);
    await shot(page, 'web-settings-dialog');
    await page.setViewportSize({ width: 900, height: 640 });
    await shot(page, 'web-settings-dialog-900x640');
    await page.setViewportSize({ width: 1180, height: 820 });
    await login.click();
    await until(async () => (await login.getAttribute('aria-checked')) === 'false', 'login off');
    assert.equal(fs.existsSync(AUTOSTART_ENTRY), false);

    // Escape leaves the settings open.
    await login.focus();
    await page.keyboard.press('Escape');
    assert.equal(await settings.isVisible(), true);

    // Clipboard sharing: off at first, and only the consent dialog turns it on.
    const clipboard = settings.getByRole('switch', { name: 'Share clipboard with paired devices' });
    await until(() => clipboard.isEnabled(), 'the clipboard setting');
    assert.equal(await clipboard.getAttribute('aria-checked'), 'false');
    await clipboard.click();
    const consent = page.getByRole('dialog', { name: 'Enable Clipboard Sharing?' });
    await consent.waitFor(wait);
    await consent.getByText('Sensitive content notice', { exact: true }).waitFor(wait);
    assert.equal(await activeName(page), 'Cancel');
    await shot(page, 'web-settings-clipboard-consent');
    // Tab stays among the dialog's buttons: close, Cancel, Enable Sharing.
    await page.keyboard.press('Tab');
    assert.equal(await activeName(page), 'Enable Sharing');
    await page.keyboard.press('Tab');
    assert.equal(await activeName(page), 'Close dialog');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await activeName(page), 'Enable Sharing');
    // Escape closes the consent but not the settings, and the switch has the focus again.
    await page.keyboard.press('Escape');
    await consent.waitFor({ state: 'detached', ...wait });
    assert.equal(await settings.isVisible(), true);
    assert.equal(await activeName(page), 'Share clipboard with paired devices');

    await clipboard.click();
    await consent.getByRole('button', { name: 'Cancel', exact: true }).click();
    await consent.waitFor({ state: 'detached', ...wait });
    assert.equal(await clipboard.getAttribute('aria-checked'), 'false');
    assert.notEqual(clipboardStored(), true);

    await clipboard.click();
    await consent.getByRole('button', { name: 'Enable Sharing', exact: true }).click();
    await consent.waitFor({ state: 'detached', ...wait });
    await until(async () => (await clipboard.getAttribute('aria-checked')) === 'true', 'sharing on');
    assert.equal(clipboardStored(), true);
    await until(async () => (await activeName(page)) === 'Share clipboard with paired devices',
      'the focus back on the switch');
    // On: one click switches it off, without the dialog.
    await clipboard.click();
    await until(async () => (await clipboard.getAttribute('aria-checked')) === 'false', 'sharing off');
    assert.equal(await consent.count(), 0);
    assert.equal(clipboardStored(), false);

    // Analytics on, then enough events for a post at once: with no service address built in,
    // nothing may leave for anywhere.
    const analytics = settings.getByRole('switch', { name: 'Share anonymous Tessarix usage analytics' });
    assert.equal(await analytics.getAttribute('aria-checked'), 'false');
    await analytics.click();
    assert.equal(await analytics.getAttribute('aria-checked'), 'true');
    assert.equal(await page.evaluate(() => localStorage.getItem('tessarix.analytics.enabled')), 'true');
    // (The update reminder may already float over "Done", as it floats over the whole dialog.)
    await settings.getByRole('button', { name: 'Close settings' }).click();
    await settings.waitFor({ state: 'detached', ...wait });
    for (let i = 0; i < 12; i++) await page.getByRole('button', { name: 'Next track' }).click();

    // The update reminder from the manifest server: available, so it can be put off.
    const reminder = page.getByRole('status').filter({ hasText: 'Tessarix update available' });
    await reminder.waitFor(wait);
    await reminder.getByText('Version 1.5.0 is ready through Windows 32-bit installer.', { exact: true })
      .waitFor(wait);
    await reminder.getByRole('button', { name: 'Update now', exact: true }).waitFor(wait);
    await shot(page, 'web-settings-update-reminder');
    // It stays visible above the settings dialog.
    await page.getByRole('button', { name: 'Settings and preferences' }).click();
    await settings.waitFor(wait);
    await shot(page, 'web-settings-update-over-settings');
    await reminder.getByRole('button', { name: 'Remind me tomorrow' }).click();
    await reminder.waitFor({ state: 'detached', ...wait });
    const snoozeUntil = Number(await page.evaluate((key) => localStorage.getItem(key), SNOOZE_KEY));
    const now = await page.evaluate(() => Date.now());
    assert.ok(snoozeUntil > now + 86_000_000 && snoozeUntil <= now + 86_400_000, String(snoozeUntil));
    // Hidden again and shown again: the next check keeps it put off.
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.waitForTimeout(1500);
    assert.equal(await reminder.count(), 0);

    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
    await page.waitForTimeout(500);
    const elsewhere = addresses.filter((address) => {
      const url = new URL(address);
      return url.origin !== PAGE_ORIGIN && url.host !== '127.0.0.1:4177';
    });
    assert.deepEqual(elsewhere, []);
    assert.deepEqual(problems, []);
  },
};

await runCase(cases);
