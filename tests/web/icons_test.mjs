// The browser half of icons_test.py: glyph icons rendered, stored and shown from the asset
// route, and a photo cropped twice the same way through the cropper's own controls.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';

import { openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

const SPECS = [
  { glyph: 'play', color: '#0f766e' },
  { glyph: 'save', color: '#7928ca', endColor: '#ff0080' },
  { glyph: 'mic', color: '#2563EB' },
  { glyph: 'volume-mute', color: '#713033' },
  { glyph: 'layers', color: '#4b3b69' },
  { glyph: 'settings', color: '#29435c' },
  { glyph: 'web', color: '#315642' },
  { glyph: 'stream', color: '#7c3aed' },
  { glyph: 'scissors', color: '#8a1a1d' },
  { glyph: 'palette', color: '#d97706' },
  { glyph: 'hand', color: '#475569' },
  { glyph: 'no-such-glyph', color: '#b91c1c' },
];

// A picture with features in every corner, so that a crop's position shows in its bytes.
async function makePhoto(page) {
  return page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 600;
    canvas.height = 400;
    const ctx = canvas.getContext('2d');
    const sky = ctx.createLinearGradient(0, 0, 600, 400);
    sky.addColorStop(0, '#1d4ed8');
    sky.addColorStop(1, '#f59e0b');
    ctx.fillStyle = sky;
    ctx.fillRect(0, 0, 600, 400);
    ctx.fillStyle = '#f8fafc';
    ctx.beginPath();
    ctx.arc(420, 150, 70, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillStyle = '#166534';
    ctx.fillRect(0, 300, 600, 100);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    window.__photoBlob = blob;
    return true;
  });
}

async function cropOnce(page) {
  await page.evaluate(() => {
    window.__lastSource = URL.createObjectURL(window.__photoBlob);
    window.__tessarixIcons.openPhotoCrop(window.__lastSource, 'Webcam');
  });
  const dialog = page.getByRole('dialog', { name: 'Crop Photo for Button' });
  await dialog.waitFor(wait);
  await dialog.getByText('100%', { exact: true }).waitFor(wait);
  await dialog.locator('.photo-crop-preview-image').waitFor(wait);
  assert.equal(await dialog.getByRole('button', { name: 'Zoom Out' }).isDisabled(), true);
  await dialog.getByRole('button', { name: 'Zoom In' }).click();
  await dialog.getByRole('button', { name: 'Zoom In' }).click();
  await dialog.getByRole('button', { name: 'Rotate 90° Clockwise' }).click();
  await dialog.getByText('140%', { exact: true }).waitFor(wait);
  const box = await dialog.locator('canvas').boundingBox();
  await page.mouse.move(box.x + 160, box.y + 160);
  await page.mouse.down();
  await page.mouse.move(box.x + 120, box.y + 190, { steps: 4 });
  await page.mouse.up();
  return dialog;
}

async function apply(page, dialog, count) {
  await dialog.getByRole('button', { name: 'Apply & Set Icon' }).click();
  await dialog.waitFor({ state: 'hidden', ...wait });
  await page.waitForFunction((n) => window.__tessarixIcons.applied.length === n, count, wait);
  return page.evaluate(() => window.__tessarixIcons.applied.at(-1));
}

const cases = {
  async icons(browser) {
    const { page, problems } = await openPage(browser);
    await page.goto(pageUrl);
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);
    assert.equal(await page.evaluate(() => isSecureContext && typeof crypto.subtle?.digest), 'function');

    const ids = await page.evaluate((specs) => window.__tessarixIcons.showIcons(specs), SPECS);
    assert.equal(ids[0], 'app-icon-custom-play-0f766e.png');
    assert.equal(ids[1], 'app-icon-custom-save-7928caff0080.png');
    assert.equal(ids[2], 'app-icon-custom-mic-2563eb.png');
    assert.equal(ids[11], 'app-icon-custom-no-such-glyph-b91c1c.png');
    await page.waitForFunction(() => {
      const images = [...document.querySelectorAll('.deck-icon-harness img')].filter((i) => !i.hidden);
      return images.length === 12 && images.every((i) => i.complete && i.naturalWidth === 512);
    }, null, wait);
    // The asset route lets the page draw a stored icon and export the canvas again.
    const exported = await page.evaluate(async (address) => {
      const image = new Image();
      image.crossOrigin = 'anonymous';
      image.src = address;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = 64;
      canvas.height = 64;
      canvas.getContext('2d').drawImage(image, 0, 0, 64, 64);
      return canvas.toDataURL('image/png').length;
    }, await page.locator('.deck-icon-harness img').first().getAttribute('src'));
    assert.ok(exported > 100);
    await shot(page, 'web-icons-grid');
    await page.setViewportSize({ width: 900, height: 640 });
    await shot(page, 'web-icons-grid-900x640');
    await page.setViewportSize({ width: 1180, height: 820 });
    await page.evaluate(() => document.querySelector('.deck-icon-harness').remove());

    await makePhoto(page);
    let dialog = await cropOnce(page);
    await shot(page, 'web-icons-crop');
    await page.setViewportSize({ width: 900, height: 640 });
    await shot(page, 'web-icons-crop-900x640');
    await page.setViewportSize({ width: 1180, height: 820 });
    const first = await apply(page, dialog, 1);
    assert.match(first, /^app-icon-photo-[0-9a-f]{24}\.png$/);

    // The same picture cropped the same way names the same icon; a new source starts afresh.
    dialog = await cropOnce(page);
    const second = await apply(page, dialog, 2);
    assert.equal(second, first);

    // Opened again on the same source, the dialog shows the last crop; the backdrop closes it.
    await page.evaluate(() => window.__tessarixIcons.openPhotoCrop(window.__lastSource, 'Webcam'));
    await dialog.getByText('140%', { exact: true }).waitFor(wait);
    await page.mouse.click(4, 4);
    await dialog.waitFor({ state: 'hidden', ...wait });
    assert.deepEqual(problems, []);
    writeFileSync(process.env.TESSARIX_ICON_IDS, JSON.stringify([...ids, first]));
  },
};

await runCase(cases);
