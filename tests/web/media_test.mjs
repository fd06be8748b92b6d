// The browser half of media_test.py: the System & Media screen shows the real companion's metrics
// and the fake player's track with its artwork, and its transport buttons reach the player.
import assert from 'node:assert/strict';

import { openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

async function textOf(locator) {
  return (await locator.textContent()).trim();
}

async function chipStates(screen) {
  return screen.locator('.service-chip').evaluateAll((chips) =>
    chips.map((chip) => [chip.textContent.trim(), chip.classList.contains('active')]));
}

const cases = {
  async media(browser) {
    const { page, problems } = await openPage(browser);
    await page.goto(pageUrl);
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);
    await page.getByRole('button', { name: 'System & Media', exact: true }).click();
    const screen = page.locator('.screen-status');
    await screen.waitFor(wait);

    // The player's track, trimmed by the companion, and its cover through the asset route.
    await screen.locator('.sm-track-title', { hasText: 'Song' }).waitFor(wait);
    assert.equal(await textOf(screen.locator('.sm-track-artist')), 'A, B');
    assert.notEqual(await textOf(screen.locator('.sm-source')), '');
    const artwork = screen.locator('.sm-artwork-image');
    await artwork.waitFor({ state: 'visible', ...wait });
    await page.waitForFunction(
      () => document.querySelector('.sm-artwork-image')?.naturalWidth > 0, null, wait);
    assert.match(await artwork.getAttribute('src'),
      /^http:\/\/127\.0\.0\.1:4177\/assets\/artwork-[^?]+\?token=[0-9a-f]{64}$/);
    assert.equal(await screen.locator('.sm-artwork-note').isHidden(), true);

    // The metrics of this machine, as the companion measured them.
    assert.equal(await textOf(screen.locator('.sm-live-badge')), 'LIVE');
    await page.waitForFunction(() =>
      /^\d+%$/.test(document.querySelector('.screen-status .metric-value')?.textContent ?? ''),
      null, wait);
    const tiles = await screen.locator('.metric-tile').evaluateAll((all) => all.map((tile) => ({
      label: tile.querySelector('.metric-label').textContent,
      value: tile.querySelector('.metric-value').textContent,
      bar: !tile.querySelector('.metric-bar').hidden,
    })));
    assert.deepEqual(tiles.map((tile) => [tile.label, tile.bar]),
      [['CPU', true], ['Memory', true], ['CPU temp', false], ['Network', false]]);
    assert.match(tiles[0].value, /^\d+%$/);
    assert.match(tiles[1].value, /^\d+%$/);
    assert.match(tiles[2].value, /^(--|-?\d+°)$/);
    assert.match(tiles[3].value, /^(\d+K|\d+(\.\d)?M)\/s$/);

    await page.waitForFunction(() =>
      document.querySelector('.screen-status .service-chip:nth-child(3)')?.textContent.trim() ===
        '1 connected', null, wait);
    assert.deepEqual(await chipStates(screen), [
      ['Server', true], ['Media', true], ['1 connected', true], ['OBS', false],
    ]);
    const services = screen.getByRole('group', { name: 'Companion services' });
    assert.equal(await services.count(), 1);

    // The three buttons: previous and next, then pause, which the player's next refresh shows.
    const pause = screen.getByRole('button', { name: 'Pause', exact: true });
    await pause.waitFor(wait);
    assert.equal(await pause.getAttribute('title'), 'Pause');
    await shot(page, 'media-screen');
    await screen.getByRole('button', { name: 'Previous track', exact: true }).click();
    await screen.getByRole('button', { name: 'Next track', exact: true }).click();
    await pause.click();
    await screen.getByRole('button', { name: 'Play', exact: true }).waitFor(wait);

    // The OBS chip acts on Enter as on a click and opens the OBS dialog over the screen.
    const obsChip = screen.getByRole('button', { name: 'OBS', exact: true });
    assert.equal(await obsChip.getAttribute('title'),
      'OBS Studio: Click for setup guide & connection status');
    await obsChip.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'OBS Studio Integration Guide' });
    await dialog.waitFor(wait);
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await dialog.waitFor({ state: 'hidden', ...wait });

    // A narrow window lays the two panels out in one column.
    await page.setViewportSize({ width: 880, height: 900 });
    const [nowPlaying, system] = await Promise.all([
      screen.locator('.sm-now-playing').boundingBox(),
      screen.locator('.sm-system').boundingBox(),
    ]);
    assert.ok(system.y >= nowPlaying.y + nowPlaying.height, 'System Status sits below');
    await shot(page, 'media-screen-narrow');

    assert.deepEqual(problems, []);
  },
};

await runCase(cases);
