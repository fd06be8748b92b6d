// The browser half of devices_test.py. The python half pairs the phone and watches its socket;
// the two meet on this process's standard input and output, one line each way.
import assert from 'node:assert/strict';

import { expectLine, openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

const NEW_PHONE = 'Test Galaxy Tab';

async function rowNames(list) {
  return list.locator('.dv-row .dv-name').allTextContents();
}

const NEEDS_EVERYTHING = {
  network: { state: 'needsAction', detail: 'Allow Tessarix through the firewall.' },
  usb: { state: 'needsAction', detail: 'For iPhone, install Apple Devices from the Store.' },
  drivers: { state: 'needsAction', detail: 'Install the ViGEmBus controller driver.' },
};
const ALL_READY = Object.fromEntries(
  ['network', 'usb', 'webcam', 'drivers'].map((id) => [id, { state: 'ready', detail: `${id} ok` }]));

// The side column's set-up parts: which repair buttons the checks call for, in their order, the
// busy read with every button disabled, a failed read as an alert, and a set-up run's notice.
async function sideColumnRepairs(page, bridge, problems) {
  const side = page.locator('.dv-side');
  const windows = side.locator('.dv-item').filter({
    has: page.locator('.dv-item-head strong', { hasText: /^Windows setup$/ }) });
  const usbPanel = side.getByRole('region', { name: 'USB & webcam setup' });
  const buttons = windows.locator('.dv-buttons button:not([hidden])');
  const checkAgain = windows.getByRole('button', { name: 'Check Again', exact: true });
  const shownButtons = () => buttons.evaluateAll((list) => list.map((b) => b.textContent));
  const readOnce = async (checks, names) => {
    bridge.checks = checks;
    await checkAgain.click();
    for (let look = 0; look < 150; look++) {
      if (JSON.stringify(await shownButtons()) === JSON.stringify(names)) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(await shownButtons(), names);
  };

  await readOnce(NEEDS_EVERYTHING, ['Finish Windows setup', 'Check Again', 'Open Windows Security',
    'Get Apple Devices (Store)', 'Set up Controller', 'Driver Setup Guide']);
  assert.equal(await windows.locator('.dv-item-head .dv-badge').first().textContent(), 'Review');
  await shot(page, 'web-devices-side-repairs');

  // A read held open: "Checking...", "Please wait…" on both set-up buttons, nothing clickable.
  const held = { cmd: 'startup_preflight_status', release: null };
  bridge.hold = held;
  await checkAgain.click();
  await windows.getByRole('button', { name: 'Checking...', exact: true }).waitFor(wait);
  assert.deepEqual(await buttons.evaluateAll((list) => list.map((b) => [b.textContent, b.disabled])), [
    ['Please wait…', true], ['Checking...', true], ['Open Windows Security', true],
    ['Get Apple Devices (Store)', true], ['Set up Controller', true], ['Driver Setup Guide', true]]);
  await usbPanel.getByRole('button', { name: 'Please wait…', exact: true }).waitFor(wait);
  assert.equal(await usbPanel.getAttribute('aria-busy'), 'true');
  await shot(page, 'web-devices-side-busy');
  while (held.release === null) await new Promise((resolve) => setTimeout(resolve, 20));
  held.release();
  await readOnce(ALL_READY, ['Finish Windows setup', 'Check Again', 'Driver Setup Guide']);
  assert.equal(await windows.locator('.dv-item-head .dv-badge').first().textContent(), 'Ready');
  assert.equal(await usbPanel.getAttribute('aria-busy'), null);

  // A read that fails: its sentence as an alert where the set-up is, and gone at the next read.
  const failed = 'Tessarix could not refresh the setup checks.';
  bridge.fail = 'startup_preflight_status';
  await checkAgain.click();
  await windows.getByRole('alert').filter({ hasText: failed }).waitFor(wait);
  await usbPanel.getByRole('alert').filter({ hasText: failed }).waitFor(wait);
  await shot(page, 'web-devices-side-error');
  // The page writes the failure to its console as well: that line is this case's own doing.
  const logged = problems.findIndex((line) => line.startsWith('console: Failed to refresh setup checks'));
  assert.notEqual(logged, -1, JSON.stringify(problems));
  problems.splice(logged, 1);
  await readOnce(ALL_READY, ['Finish Windows setup', 'Check Again', 'Driver Setup Guide']);
  assert.equal(await windows.getByRole('alert').isHidden(), true);

  // A set-up run from the USB help: its notice stands in the side column while it runs.
  const setup = { cmd: 'setup_windows_components', release: null };
  bridge.hold = setup;
  await usbPanel.getByRole('button', { name: 'Finish Windows setup', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Connect your phone by USB' });
  await dialog.waitFor(wait);
  await dialog.getByRole('button', { name: 'Android', exact: true }).click();
  await dialog.getByRole('button', { name: 'Install missing drivers' }).click();
  const running = /^Setting up USB, webcam and controller\./;
  await windows.getByRole('status').filter({ hasText: running }).waitFor(wait);
  await usbPanel.getByRole('status').filter({ hasText: running }).waitFor(wait);
  assert.equal(await windows.getByRole('button', { name: 'Please wait…' }).isDisabled(), true);
  while (setup.release === null) await new Promise((resolve) => setTimeout(resolve, 20));
  setup.release();
  await windows.getByRole('button', { name: 'Finish Windows setup', exact: true }).waitFor(wait);
  await dialog.getByRole('button', { name: 'Close USB help' }).click();
  await dialog.waitFor({ state: 'detached', ...wait });
  bridge.checks = null;
}

const cases = {
  async devices(browser) {
    const { page, problems } = await openPage(browser, { seenSetups: ['devices'] });
    // The bridge lets the side-column part below rewrite the checks the desktop reports and hold
    // a call until it says so; everything else passes as it is.
    const bridge = { checks: null, hold: null, fail: null };
    await page.route('**/__bridge', async (route) => {
      const { cmd } = JSON.parse(route.request().postData());
      if (cmd === bridge.hold?.cmd) {
        const held = bridge.hold;
        bridge.hold = null;
        await new Promise((resolve) => (held.release = resolve));
      }
      if (cmd === bridge.fail) {
        bridge.fail = null;
        await route.fulfill({ json: { error: 'the checks could not be read' } });
        return;
      }
      if (cmd !== 'startup_preflight_status' || bridge.checks === null) {
        await route.continue();
        return;
      }
      // Fetched by node, which resolves no name under .localhost: the same server by address.
      const url = new URL(route.request().url());
      url.hostname = '127.0.0.1';
      const reply = await (await route.fetch({ url: url.href })).json();
      for (const entry of reply.ok.checks) Object.assign(entry, bridge.checks[entry.id] ?? {});
      await route.fulfill({ json: reply });
    });
    await page.goto(pageUrl);
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);
    await page.getByRole('button', { name: 'Devices', exact: true }).click();

    const pairing = page.getByRole('region', { name: 'Pairing' });
    const list = page.getByRole('region', { name: 'Devices allowed here' });
    await pairing.getByText('PAIRING CLOSED', { exact: true }).waitFor(wait);
    await list.getByText('2 trusted', { exact: true }).waitFor(wait);
    // The desktop's own entry is neither listed nor counted; a name is text, never markup.
    assert.equal(await list.getByText('Desktop UI').count(), 0);
    assert.equal(await page.locator('#root b').count(), 0);
    await shot(page, 'web-devices-closed');

    await pairing.getByRole('button', { name: 'Show pairing code', exact: true }).click();
    await pairing.getByText('CODE ACTIVE', { exact: true }).waitFor(wait);
    const shownPin = await pairing.locator('.dv-pin').textContent();
    assert.match(shownPin, /^\d{3} \d{3}$/);
    const countdown = await pairing.locator('.dv-countdown').textContent();
    assert.ok(/^(29\d|300)s$/.test(countdown), countdown);
    assert.match(await pairing.locator('.dv-code').textContent(), /^[0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4}$/);
    console.log(`pin ${shownPin.replace(' ', '')}`);
    await expectLine('paired');

    // The notice names the phone and the code stays open for further devices.
    await pairing.getByText(`${NEW_PHONE} paired successfully. Code remains available for other devices.`)
      .waitFor(wait);
    await pairing.getByText('CODE ACTIVE', { exact: true }).waitFor(wait);
    await list.getByText('1 online', { exact: true }).waitFor(wait);
    await list.getByText('3 trusted', { exact: true }).waitFor(wait);
    const others = ['<b>iPad</b>', 'Pixel'].sort((a, b) => a.localeCompare(b));
    // Its row is connected and comes first; the two that were never seen follow by name.
    const ordered = await page.waitForFunction(
      (expected) => {
        const names = [...document.querySelectorAll('.dv-row .dv-name')].map((n) => n.textContent);
        return JSON.stringify(names) === JSON.stringify(expected);
      }, [NEW_PHONE, ...others], wait).then(() => true, () => false);
    assert.ok(ordered, JSON.stringify(await rowNames(list)));
    const first = list.locator('.dv-row').first();
    assert.ok(await first.evaluate((row) => row.classList.contains('connected')));
    assert.match(await first.locator('.dv-detail').textContent(), /^Active now · Local Wi-Fi network · Paired /);
    await shot(page, 'web-devices-paired');

    // Filters and search, and the way back to everything.
    const filterCases = [
      ['Connected (1)', [NEW_PHONE]],
      ['iOS (1)', ['<b>iPad</b>']],
      ['Android (2)', [NEW_PHONE, 'Pixel']],
      ['All (3)', [NEW_PHONE, ...others]],
    ];
    for (const [label, expected] of filterCases) {
      const button = list.getByRole('button', { name: label, exact: true });
      await button.click();
      assert.equal(await button.getAttribute('aria-pressed'), 'true', label);
      assert.deepEqual(await rowNames(list), expected, label);
    }
    const search = list.getByPlaceholder('Filter devices...');
    await search.fill('  PIX ');
    assert.deepEqual(await rowNames(list), ['Pixel']);
    await list.getByRole('button', { name: 'Clear search' }).click();
    assert.equal(await search.inputValue(), '');
    await list.getByRole('button', { name: 'iOS (1)', exact: true }).click();
    await search.fill('galaxy');
    await list.getByText('No devices matching "galaxy".', { exact: true }).waitFor(wait);
    // Filter and search outlive a change of screen.
    await page.getByRole('button', { name: 'Deck', exact: true }).click();
    await page.getByRole('button', { name: 'Devices', exact: true }).click();
    assert.equal(await list.getByPlaceholder('Filter devices...').inputValue(), 'galaxy');
    await list.getByText('No devices matching "galaxy".', { exact: true }).waitFor(wait);
    await list.getByRole('button', { name: 'Reset filters', exact: true }).click();
    assert.deepEqual(await rowNames(list), [NEW_PHONE, ...others]);

    // Removal asks first; Cancel keeps the device.
    await list.getByRole('button', { name: `Remove ${NEW_PHONE}`, exact: true }).click();
    await list.getByText('Remove access from this device?', { exact: true }).waitFor(wait);
    await shot(page, 'web-devices-confirm');
    await list.getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.equal(await list.getByText('Remove access from this device?').count(), 0);
    await list.getByRole('button', { name: `Remove ${NEW_PHONE}`, exact: true }).click();
    await list.getByRole('button', { name: 'Remove', exact: true }).click();
    await list.locator('.dv-row .dv-name', { hasText: NEW_PHONE }).waitFor({ state: 'detached', ...wait });
    await list.getByText('2 trusted', { exact: true }).waitFor(wait);
    assert.deepEqual(await rowNames(list), others);
    console.log('removed');
    await expectLine('closed');

    await pairing.getByRole('button', { name: 'Cancel pairing', exact: true }).click();
    await pairing.getByText('PAIRING CLOSED', { exact: true }).waitFor(wait);

    await sideColumnRepairs(page, bridge, problems);

    await pairing.getByRole('button', { name: 'Show pairing code', exact: true }).click();
    await pairing.getByText('CODE ACTIVE', { exact: true }).waitFor(wait);
    await shot(page, 'web-devices-open');
    await page.setViewportSize({ width: 900, height: 640 });
    await shot(page, 'web-devices-narrow');
    // At the minimum size the screen is one column: pairing, then the list, then the side.
    const tops = await page.evaluate(() =>
      ['.dv-pairing', '.dv-list', '.dv-side'].map((s) => document.querySelector(s).getBoundingClientRect()));
    assert.ok(tops[0].bottom <= tops[1].top && tops[1].bottom <= tops[2].top, JSON.stringify(tops));
    assert.ok(tops[1].height >= 300, JSON.stringify(tops[1]));
    assert.deepEqual(problems, []);
  },
};

await runCase(cases);
