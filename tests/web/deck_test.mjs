// The browser half of deck_test.py. The page's bridge is wrapped by an init script of this case
// so that the page itself is the witness of how many `save_deck_config` calls it makes, and so
// that the test can hold those calls to play a slow desktop. The desktop still answers each one.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';

import { openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

const UNIQUE_NAMES = 'Deck changes could not be saved: Profiles must have unique IDs and names';
const PAGE_NAMES =
  'Deck changes could not be saved: Pages must have unique IDs and names within a profile';
const TOO_MANY_BUTTONS =
  'Deck changes could not be saved: Page columns or button count is outside the supported range';

// Runs in the page before its own scripts. Whichever of this and the harness's bridge runs
// first, the page sees this one: it owns `window.webkit` and ignores later assignments.
function countingBridge() {
  const saves = [];
  const held = [];
  let holding = false;
  const post = (message) =>
    fetch('/__bridge', { method: 'POST', body: JSON.stringify(message) }).then((r) => r.json());
  const handler = {
    postMessage(message) {
      if (message.cmd !== 'save_deck_config') return post(message);
      const record = { args: message.args, reply: null };
      saves.push(record);
      const send = () => post(message).then((reply) => { record.reply = reply; return reply; });
      if (!holding) return send();
      return new Promise((resolve) => held.push(() => resolve(send())));
    },
  };
  const webkit = { messageHandlers: { tessarix: handler } };
  Object.defineProperty(window, 'webkit', { get: () => webkit, set: () => {}, configurable: false });
  window.__deckSaves = {
    count: () => saves.length,
    hold: () => { holding = true; },
    release: () => { holding = false; for (const go of held.splice(0)) go(); },
    settled: () => saves.every((save) => save.reply !== null),
    last: () => saves[saves.length - 1],
  };
}

const saveCount = (page) => page.evaluate(() => window.__deckSaves.count());

// A patch of an earlier save may still come in after a later edit and show the earlier deck for
// a moment (the page takes every patch as it comes); what counts is the deck the screen settles on.
async function settlesOn(locator, expected) {
  // Up to 30 s: a loaded machine running the sanitizer build has needed more than 10.
  for (let look = 0; look < 300 && (await locator.count()) !== expected; ++look) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(await locator.count(), expected);
}

async function allSaved(page) {
  await page.waitForFunction(() => window.__deckSaves.settled(), null, wait);
}

const cases = {
  async deck(browser) {
    const { page, problems } = await openPage(browser);
    await page.context().addInitScript(countingBridge);
    await page.goto(pageUrl);
    const grid = page.locator('.deck-grid');
    const addButton = page.getByRole('button', { name: 'Add button', exact: true });
    await addButton.waitFor(wait);
    const alert = page.locator('.screen-deck > [role="alert"]');
    // The first deck moves once to rendered icons: one save, with no built-in icon left; after
    // it, showing the deck saves nothing more.
    await page.waitForFunction(() => window.__deckSaves.count() === 1, null, wait);
    await allSaved(page);
    const migrated = await page.evaluate(() => window.__deckSaves.last().args);
    const icons = migrated.profiles.flatMap((p) => p.pages.flatMap((g) => g.buttons))
      .map((b) => b.iconAssetId ?? '');
    assert.ok(icons.length > 0 && icons.every((id) => id.startsWith('app-icon-custom-')),
      JSON.stringify(icons));
    const base = await saveCount(page);
    await shot(page, 'web-deck');

    // A slow save: six keystrokes while the first save is held end in one more save, holding
    // the name after the last keystroke; the screen shows each keystroke at once.
    await page.evaluate(() => window.__deckSaves.hold());
    await page.getByRole('button', { name: 'Rename profile', exact: true }).click();
    const profileName = page.getByRole('textbox', { name: 'Profile name', exact: true });
    await profileName.press('Control+A');
    await profileName.pressSequentially('Studio');
    assert.equal(await saveCount(page), base + 1);
    await profileName.press('Enter');
    const profiles = page.getByRole('combobox', { name: 'Profile', exact: true });
    assert.equal(await profiles.locator('option:checked').textContent(), 'Studio');
    await page.evaluate(() => window.__deckSaves.release());
    await allSaved(page);
    assert.equal(await saveCount(page), base + 2);
    const second = await page.evaluate(() => window.__deckSaves.last().args);
    assert.equal(second.profiles.find((p) => p.id === second.activeProfileId).name, 'Studio');

    // Pages: a new page is named by its number and becomes active; it can move left.
    const tabs = page.getByRole('tablist', { name: 'Deck pages', exact: true });
    const pagesBefore = await tabs.getByRole('tab').count();
    await page.getByRole('button', { name: 'Add page', exact: true }).click();
    const newTab = tabs.getByRole('tab', { name: `Page ${pagesBefore + 1}`, exact: true });
    assert.equal(await newTab.getAttribute('aria-selected'), 'true');
    assert.equal(await page.getByRole('button', { name: 'Move page right' }).isDisabled(), true);
    await page.getByRole('button', { name: 'Move page left', exact: true }).click();
    const names = await tabs.getByRole('tab').allTextContents();
    assert.equal(names.indexOf(`Page ${pagesBefore + 1}`), pagesBefore - 1);
    assert.equal(await page.getByRole('button', { name: 'Move page right' }).isDisabled(), false);
    // A page name of spaces goes out as typed and comes back refused; an empty field is "Untitled".
    await page.getByRole('button', { name: 'Rename active page', exact: true }).click();
    const pageName = page.getByRole('textbox', { name: 'Page name', exact: true });
    await pageName.fill('  ');
    await alert.filter({ hasText: PAGE_NAMES }).waitFor(wait);
    assert.equal(await alert.textContent(), PAGE_NAMES);
    await pageName.fill('');
    await pageName.press('Escape');
    await tabs.getByRole('tab', { name: 'Untitled', exact: true }).waitFor(wait);
    await allSaved(page);
    assert.equal(await alert.isHidden(), true);
    await page.getByRole('group', { name: 'Grid columns' }).getByRole('button', { name: '5' }).click();
    assert.equal(await grid.evaluate((g) => getComputedStyle(g).gridTemplateColumns.split(' ').length), 5);

    // Two blank profiles, then a name the desktop refuses (this desktop checks that names are
    // present, and ids unique, under the unique-names message): its refusal is shown verbatim
    // behind the prefix, and a new name clears it with the next save.
    for (let i = 0; i < 2; i++) {
      await page.getByRole('button', { name: 'New', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'New profile' });
      await dialog.getByText('Start clean or use a shortcut layout.', { exact: true }).waitFor(wait);
      if (i === 0) await shot(page, 'web-deck-new-profile');
      await dialog.getByRole('button', { name: /^Blank profile/ }).click();
    }
    await settlesOn(profiles.locator('option'), 3);
    await page.getByRole('button', { name: 'Rename profile', exact: true }).click();
    await profileName.fill('   ');
    await alert.filter({ hasText: UNIQUE_NAMES }).waitFor(wait);
    assert.equal(await alert.textContent(), UNIQUE_NAMES);
    await profileName.fill('Second profile');
    await profileName.press('Enter');
    await allSaved(page);
    await alert.waitFor({ ...wait, state: 'hidden' });

    // The desktop refuses a 129th button on a page; the tiles stay on screen with its message.
    // The page is filled to 128 in one burst first: a burst's first save is answered by a patch
    // that shows its deck until the last save's own patch arrives, and a refused save has none.
    const buttons = grid.locator('.deck-tile:not(.deck-tile-add)');
    const tiles = await buttons.count();
    await page.evaluate((n) => {
      for (let i = 0; i < n; i++) document.querySelector('[aria-label="Add button"]').click();
    }, 128 - tiles);
    await allSaved(page);
    await page.waitForFunction(() => document.querySelectorAll('.deck-tile').length === 129, null, wait);
    assert.equal(await alert.isHidden(), true);
    await addButton.click();
    await allSaved(page);
    await alert.filter({ hasText: TOO_MANY_BUTTONS }).waitFor(wait);
    assert.equal(await alert.textContent(), TOO_MANY_BUTTONS);
    await settlesOn(buttons, 129);
    await page.getByRole('button', { name: 'Delete button', exact: true }).click();
    await allSaved(page);
    await alert.waitFor({ ...wait, state: 'hidden' });
    await settlesOn(buttons, 128);

    // Back to the first profile, whose added page goes; the pictures at the window's usual and
    // its smallest size.
    const deletePage = page.getByRole('button', { name: 'Delete page', exact: true });
    assert.equal(await deletePage.isDisabled(), true, 'a profile keeps its one page');
    await profiles.selectOption({ label: 'Studio' });
    await settlesOn(tabs.getByRole('tab'), pagesBefore + 1);
    await deletePage.click();
    await settlesOn(tabs.getByRole('tab'), pagesBefore);
    await allSaved(page);
    await grid.locator('.deck-tile').first().click();
    await page.getByRole('button', { name: 'Move forward', exact: true }).waitFor(wait);
    await shot(page, 'web-deck-edited');
    await page.setViewportSize({ width: 900, height: 640 });
    await shot(page, 'web-deck-900x640');

    const last = await page.evaluate(() => window.__deckSaves.last());
    assert.deepEqual(last.reply, { ok: null });
    writeFileSync(process.env.TESSARIX_DECK_SAVED, JSON.stringify(last.args));
    const unexpected = problems.filter((line) => !line.includes('Failed to save deck configuration'));
    assert.deepEqual(unexpected, []);
  },
};

await runCase(cases);
