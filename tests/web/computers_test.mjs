// The browser half of computers_test.py: link the other computer from the nearby list, arrange
// its screen by drag and arrow key, cancel a drag, meet the desktop's refusal of a stale
// arrangement, link again by typed address and unlink both sides.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';

import { openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

const OTHER = process.env.OTHER_NAME;
const OTHER_ADDRESS = process.env.OTHER_ADDRESS;
const HERE_CONFIG = process.env.TESSARIX_CONFIG_DIR;
const OTHER_CONFIG = process.env.OTHER_CONFIG;
const SETTLE = 60000;

// A command of the other computer, through its window's bridge, as its own page would call it.
function callOther(cmd, args = {}) {
  const body = JSON.stringify({ cmd, args });
  const url = new URL(process.env.OTHER_BRIDGE);
  return new Promise((resolve, reject) => {
    const request = http.request(url, {
      method: 'POST',
      headers: { Origin: process.env.PAGE_ORIGIN, 'Content-Type': 'application/json' },
    }, (reply) => {
      let text = '';
      reply.setEncoding('utf8');
      reply.on('data', (chunk) => { text += chunk; });
      reply.on('end', () => {
        const answer = JSON.parse(text);
        if ('error' in answer) reject(new Error(answer.error));
        else resolve(answer.ok);
      });
    });
    request.on('error', reject);
    request.end(body);
  });
}

async function readJson(folder, name, fallback) {
  try {
    return JSON.parse(await readFile(path.join(folder, name), 'utf8'));
  } catch {
    return fallback;
  }
}

const layoutOf = (folder) => readJson(folder, 'computer-layout.json', { computers: [] });

// Waits until `check` holds for the value `read` gives, and answers that value.
async function settled(read, check, what) {
  const deadline = Date.now() + SETTLE;
  for (;;) {
    const value = await read();
    if (check(value)) return value;
    assert.ok(Date.now() < deadline, `${what} never settled: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// Within a hundredth of a screen: a drop lands where the pointer let go, to the pixel.
const near = (a, b, within = 0.01) => Math.abs(a - b) < within;

// The two computers' files agree: each places the other on the opposite side.
async function bothPlace(otherId, hereId, where) {
  const here = await settled(() => layoutOf(HERE_CONFIG), (layout) =>
    layout.computers.length === 1 && layout.computers[0].id === otherId && where(layout.computers[0]),
  'this computer\'s arrangement');
  const [placed] = here.computers;
  await settled(() => layoutOf(OTHER_CONFIG), (layout) =>
    layout.computers.length === 1 && layout.computers[0].id === hereId &&
    near(layout.computers[0].x, -placed.x, 1e-9) && near(layout.computers[0].y, -placed.y, 1e-9),
  'the other computer\'s arrangement');
}

async function box(locator) {
  const found = await locator.boundingBox();
  assert.ok(found, 'not drawn');
  return found;
}

async function dragBy(page, locator, dx, dy) {
  const start = await box(locator);
  const x = start.x + start.width / 2, y = start.y + start.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 8 });
  await page.mouse.up();
}

const cases = {
  async computers(browser) {
    const { page, problems } = await openPage(browser);
    await page.goto(pageUrl);
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);
    await page.getByRole('button', { name: 'Computers', exact: true }).click();
    const screen = page.getByRole('region', { name: 'Computers', exact: true });
    const rows = screen.getByRole('region', { name: 'Linked computers' });
    const form = screen.getByRole('region', { name: 'Link another computer' });
    await screen.getByText('0 / 5 LINKED', { exact: true }).waitFor(wait);
    await screen.getByText('Linked computers appear here', { exact: true }).waitFor(wait);
    await rows.getByText('Linked computers will appear here. Start with the pairing form below.').waitFor(wait);

    // The other computer shows its code; this one finds it nearby and compares.
    const offer = await callOther('start_pairing');
    const code = await callOther('pairing_security_code');
    const nearby = form.getByRole('radiogroup', { name: 'Nearby computers' });
    const choice = nearby.getByRole('radio', { name: new RegExp(OTHER) });
    const deadline = Date.now() + SETTLE;
    while (!(await choice.count())) {
      assert.ok(Date.now() < deadline, 'the other computer was never found nearby');
      const refresh = form.getByRole('button', { name: 'Refresh', exact: true });
      await refresh.waitFor(wait);
      if (await refresh.isEnabled()) await refresh.click();
      await page.waitForTimeout(500);
    }
    assert.match(await nearby.textContent(), new RegExp(OTHER_ADDRESS.replaceAll('.', '\\.')));
    await form.getByText('Select the nearby computer showing the pairing code.').waitFor(wait);
    const pin = form.getByLabel('Six-digit pairing code');
    await pin.fill('99');
    await choice.check();
    // Picking clears a PIN typed before and shows the code to compare.
    assert.equal(await pin.inputValue(), '');
    await form.getByText(code.match(/.{4}/g).join(' '), { exact: true }).waitFor(wait);
    await form.getByText('Compare the security codes, then check “The codes match.”').waitFor(wait);
    await form.getByLabel('The codes match').check();
    await pin.fill(`${offer.pin.slice(0, 3)}-${offer.pin.slice(3)}x9`);
    assert.equal(await pin.inputValue(), offer.pin);
    const submit = form.getByRole('button', { name: 'Link computer' });
    assert.ok(await submit.isEnabled());
    await submit.scrollIntoViewIfNeeded();
    await shot(page, 'web-computers-nearby');
    await submit.click();

    await screen.getByText('1 / 5 LINKED', { exact: true }).waitFor(wait);
    const row = rows.getByRole('listitem').filter({ hasText: OTHER });
    await row.getByText(`${OTHER_ADDRESS} · Online · Sharing ready`, { exact: true })
      .waitFor({ timeout: SETTLE });
    await rows.getByText('1 online · 1 linked', { exact: true }).waitFor(wait);
    assert.equal(await nearby.getByRole('radio').count(), 0, 'a linked computer is not offered again');
    const otherId = offer.desktopId;
    // The other computer learns of this one over the link and places it too.
    const first = await settled(() => layoutOf(OTHER_CONFIG), (layout) => layout.computers.length === 1,
      'the other computer\'s first arrangement');
    const localId = first.computers[0].id;
    const placed = (await layoutOf(HERE_CONFIG)).computers[0];
    await bothPlace(otherId, localId, (p) => p.x === placed.x && p.y === placed.y);

    const otherScreen = page.getByLabel(`Drag ${OTHER} to arrange its screen`);
    const localScreen = screen.locator('.cx-screen.local');
    await localScreen.getByText('THIS COMPUTER', { exact: true }).waitFor(wait);
    await localScreen.getByText('Office PC', { exact: true }).waitFor(wait);
    await otherScreen.getByText('LINKED', { exact: true }).waitFor(wait);
    await page.evaluate(() => document.querySelector('.workspace').scrollTo(0, 0));
    await shot(page, 'web-computers-linked');

    // A cancelled drag: the screen follows the finger, then goes back to its saved place.
    const saved = await box(otherScreen);
    const fileBefore = await readFile(path.join(HERE_CONFIG, 'computer-layout.json'), 'utf8');
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    const cx = saved.x + saved.width / 2, cy = saved.y + saved.height / 2;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: cx, y: cy }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: cx - 90, y: cy + 70 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: cx - 100, y: cy + 80 }] });
    const drawnAt = ([x, y]) => {
      const drawn = document.querySelector('.cx-screen.linked')?.getBoundingClientRect();
      return drawn && Math.abs(drawn.x - x) < 1 && Math.abs(drawn.y - y) < 1;
    };
    await page.waitForFunction(drawnAt, [saved.x - 100, saved.y + 80], wait);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchCancel', touchPoints: [] });
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false });
    await page.waitForFunction(drawnAt, [saved.x, saved.y], wait);
    assert.equal(await readFile(path.join(HERE_CONFIG, 'computer-layout.json'), 'utf8'), fileBefore);

    // A drop below this computer's screen: saved here, and shared to the other computer.
    const local = await box(localScreen);
    // Let go a little right of its left edge and a little low: it snaps to the lower side there.
    await dragBy(page, otherScreen, local.x - saved.x + 12, local.y + local.height - saved.y + 20);
    await bothPlace(otherId, localId, (p) => p.x > 0.01 && p.x < 0.05 && p.y === 1);
    // Drawn where it is stored: under this computer's screen (which moved as the drawing refitted).
    await page.waitForFunction(() => {
      const drawn = document.querySelector('.cx-screen.linked')?.getBoundingClientRect();
      const home = document.querySelector('.cx-screen.local').getBoundingClientRect();
      return drawn && Math.abs(drawn.y - home.bottom) < 1 && drawn.x > home.x && drawn.x < home.x + 24;
    }, undefined, wait);

    // The arrow key asks for one unit up: over this computer, so the nearest free side, the right.
    await otherScreen.focus();
    await page.keyboard.press('ArrowUp');
    await bothPlace(otherId, localId, (p) => p.x === 1 && near(p.y, 0));

    // Pause and resume: saved in the arrangement, drawn dimmed, reported under the row.
    await row.getByRole('button', { name: 'Pause', exact: true }).click();
    await row.getByText(`Sharing paused with ${OTHER}.`, { exact: true }).waitFor(wait);
    await otherScreen.getByText('PAUSED', { exact: true }).waitFor(wait);
    await row.getByText(`${OTHER_ADDRESS} · Online · Sharing paused`, { exact: true }).waitFor(wait);
    await bothPlace(otherId, localId, (p) => p.x === 1 && p.enabled === false);
    await row.getByRole('button', { name: 'Resume', exact: true }).click();
    await row.getByText(`Sharing resumed with ${OTHER}.`, { exact: true }).waitFor(wait);
    await bothPlace(otherId, localId, (p) => p.x === 1 && p.enabled === true);

    // Pan and zoom: buttons, Ctrl + wheel about the pointer, a plain wheel pans the canvas only.
    const zoom = screen.getByLabel('Zoom level');
    await screen.getByRole('button', { name: 'Zoom in' }).click();
    assert.equal(await zoom.textContent(), '125%');
    await screen.getByRole('button', { name: 'Zoom out' }).click();
    await screen.getByRole('button', { name: 'Zoom out' }).click();
    assert.equal(await zoom.textContent(), '80%');
    const canvas = screen.getByRole('group', { name: 'Computer screen arrangement' });
    const area = await box(canvas);
    await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
    const scrolled = await page.evaluate(() => document.querySelector('.workspace').scrollTop);
    const beforePan = await box(localScreen);
    await page.mouse.wheel(0, 60);
    await page.waitForFunction((top) =>
      Math.abs(document.querySelector('.cx-screen.local').getBoundingClientRect().y - (top - 60)) < 1,
    beforePan.y, wait);
    assert.equal(await page.evaluate(() => document.querySelector('.workspace').scrollTop), scrolled);
    await page.keyboard.down('Control');
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, 400);
    await page.keyboard.up('Control');
    assert.equal(await zoom.textContent(), '40%');
    await screen.getByRole('button', { name: 'Fit' }).click();
    assert.equal(await zoom.textContent(), '100%');

    // The expanded canvas, closed again with Escape.
    await screen.getByRole('button', { name: 'Expand arrangement' }).click();
    await screen.getByText('Arrange your displays', { exact: true }).waitFor(wait);
    await screen.getByText('Drag a screen to arrange · Drag the canvas to pan · Pinch or use + / − to zoom').waitFor(wait);
    await screen.getByRole('button', { name: 'Close expanded arrangement' }).waitFor(wait);
    await shot(page, 'web-computers-expanded');
    await page.keyboard.press('Escape');
    await screen.getByRole('button', { name: 'Expand arrangement' }).waitFor(wait);

    // A stale arrangement: the page's reads of links and layout are held back while the link is
    // forgotten behind its back, so the page still shows the other computer and saves it. The
    // desktop refuses, and its text is shown as it is.
    let holding = true;
    const held = [];
    await page.route('**/__bridge', async (route) => {
      const cmd = JSON.parse(route.request().postData() ?? '{}').cmd;
      if (holding && (cmd === 'computer_links' || cmd === 'computer_layout')) held.push({ cmd, route });
      else await route.continue();
    });
    await settled(async () => held.map((h) => h.cmd), (cmds) =>
      cmds.includes('computer_links') && cmds.includes('computer_layout'), 'the held reads');
    const forgot = await page.evaluate((id) => window.webkit.messageHandlers.tessarix.postMessage(
      { cmd: 'unlink_computer', args: { id, localOnly: true } }), otherId);
    assert.deepEqual(forgot, { ok: null });
    const stale = await box(otherScreen);
    const now = await box(localScreen);
    await dragBy(page, otherScreen, now.x - stale.x - 30, now.y + now.height - stale.y + 10);
    const refusal = form.getByRole('alert').filter({ hasText: 'The layout contains an unpaired computer' });
    await refusal.waitFor(wait);
    assert.equal(await refusal.textContent(), 'The layout contains an unpaired computer');
    await refusal.scrollIntoViewIfNeeded();
    await shot(page, 'web-computers-refused');
    holding = false;
    for (const { route } of held) await route.continue();
    await page.unroute('**/__bridge');
    await screen.getByText('0 / 5 LINKED', { exact: true }).waitFor({ timeout: SETTLE });
    await screen.getByText('Linked computers appear here', { exact: true }).waitFor(wait);

    // Linked again by typed address: the code field keeps hex digits only, in upper case.
    await form.getByRole('button', { name: 'Enter IP address instead' }).click();
    await form.getByLabel('Local IP address').fill(` ${OTHER_ADDRESS} `);
    const codeField = form.getByLabel('Security code');
    await codeField.fill(`${code.slice(0, 4).toLowerCase()} -${code.slice(4, 8)}- ${code.slice(8, 12).toLowerCase()}ab`);
    assert.equal(await codeField.inputValue(), code.slice(0, 12).toUpperCase());
    await form.getByText('Enter all six digits of the pairing code.').waitFor(wait);
    const again = await callOther('start_pairing');
    await pin.fill(again.pin);
    await submit.click();
    await screen.getByText('1 / 5 LINKED', { exact: true }).waitFor(wait);
    assert.equal(await form.getByRole('alert').filter({ hasText: 'unpaired' }).count(), 0);
    await row.getByText(`${OTHER_ADDRESS} · Online · Sharing ready`, { exact: true })
      .waitFor({ timeout: SETTLE });

    // Unlink both: the other computer revokes this link as well. It still trusts the link this
    // computer forgot on its own above, as "Forget here" warns.
    const computersThere = async () => (await readJson(OTHER_CONFIG, 'paired-devices.json', []))
      .filter((entry) => entry.device?.platform === 'computer').map((entry) => entry.device);
    const trusted = await settled(computersThere, (devices) => devices.length === 2, 'the other computer\'s devices');
    const newest = trusted.reduce((a, b) => (a.pairedAt > b.pairedAt ? a : b));
    await row.getByRole('button', { name: `Unlink ${OTHER}` }).click();
    await row.getByRole('button', { name: 'Forget here' }).waitFor(wait);
    await row.getByRole('button', { name: 'Unlink both' }).click();
    await screen.getByText('0 / 5 LINKED', { exact: true }).waitFor(wait);
    await settled(() => layoutOf(HERE_CONFIG), (layout) => layout.computers.length === 0, 'the emptied arrangement');
    await settled(computersThere, (devices) => devices.length === 1 && devices[0].id !== newest.id,
      'the revoked device');
    assert.deepEqual(problems, []);
  },
};

await runCase(cases);
