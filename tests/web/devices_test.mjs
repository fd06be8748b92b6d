// The browser half of devices_test.py. The python half pairs the phone and watches its socket;
// the two meet on this process's standard input and output, one line each way.
import assert from 'node:assert/strict';

import { expectLine, openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

const NEW_PHONE = 'Test Galaxy Tab';

async function rowNames(list) {
  return list.locator('.dv-row .dv-name').allTextContents();
}

const cases = {
  async devices(browser) {
    const { page, problems } = await openPage(browser, { seenSetups: ['devices'] });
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
