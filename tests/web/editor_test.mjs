// The browser half of editor_test.py: the button editor over the real desktop commands. The
// page's bridge is wrapped by an init script so that the page is the witness of every
// `save_deck_config` and `test_deck_action` call it makes; the desktop still answers each one.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';

import { openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

function recordingBridge() {
  const calls = [];
  const post = (message) =>
    fetch('/__bridge', { method: 'POST', body: JSON.stringify(message) }).then((r) => r.json());
  const handler = {
    postMessage(message) {
      const record = { cmd: message.cmd, args: message.args, reply: null };
      calls.push(record);
      return post(message).then((reply) => { record.reply = reply; return reply; });
    },
  };
  const webkit = { messageHandlers: { tessarix: handler } };
  Object.defineProperty(window, 'webkit', { get: () => webkit, set: () => {}, configurable: false });
  window.__calls = {
    of: (cmd) => calls.filter((call) => call.cmd === cmd),
    settled: () => calls.every((call) => call.reply !== null),
  };
}

const saves = (page) => page.evaluate(() => window.__calls.of('save_deck_config'));

// The button with `id` in a deck that save_deck_config was given.
function buttonIn(args, id) {
  for (const profile of args.profiles) {
    for (const deckPage of profile.pages) {
      const found = deckPage.buttons.find((button) => button.id === id);
      if (found) return found;
    }
  }
  return null;
}

// Waits until a save of the deck holds the button as `accepts` wants it (within the harness's
// limit); answers that button.
async function savedButton(page, id, accepts, what) {
  const deadline = Date.now() + wait.timeout;
  while (Date.now() < deadline) {
    const found = (await saves(page)).map((call) => buttonIn(call.args, id)).filter(Boolean);
    const match = found.reverse().find(accepts);
    if (match) return match;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`no save of ${id} with ${what}`);
}

const firstAction = (button) => button.actions[0];
const sameKeys = (keys) => (button) =>
  button.actions.length === 1 && JSON.stringify(firstAction(button).keys) === JSON.stringify(keys);

const cases = {
  async editor(browser) {
    const { page, problems } = await openPage(browser);
    await page.context().addInitScript(recordingBridge);
    await page.goto(pageUrl);
    const tiles = page.locator('.deck-grid .deck-tile:not(.deck-tile-add)');
    await tiles.first().waitFor(wait);
    // The first deck moves once to rendered icons; the edits below start after that save.
    await page.waitForFunction(() => window.__calls.of('save_deck_config').length === 1, null, wait);
    await page.waitForFunction(() => window.__calls.settled(), null, wait);

    await tiles.first().click();
    const inspector = page.getByRole('complementary', { name: 'Edit Button' });
    await inspector.waitFor(wait);
    const buttonId = (await saves(page))[0].args.profiles[0].pages[0].buttons[0].id;
    const pill = inspector.locator('.inspector-pill');
    const label = inspector.getByRole('textbox', { name: 'Label', exact: true });
    const testButton = inspector.getByRole('button', { name: 'Test', exact: true });
    const actionType = inspector.getByRole('combobox', { name: 'Action', exact: true });

    // Typing slower than the save delay: every keystroke's save comes back as a new deck, and
    // the field keeps its focus and text through each of them.
    await label.fill('');
    await pill.filter({ hasText: 'Draft' }).waitFor(wait);
    await label.pressSequentially('Redo', { delay: 450 });
    assert.equal(await label.inputValue(), 'Redo');
    assert.equal(await label.evaluate((node) => node === document.activeElement), true);
    await savedButton(page, buttonId, (b) => b.label === 'Redo', 'the label Redo');
    await pill.filter({ hasText: 'Saved' }).waitFor(wait);

    // The key recorder with real key presses, on the Windows layout.
    await actionType.selectOption('hotkey');
    await inspector.getByRole('radio', { name: '⊞ Win' }).click();
    const recorder = inspector.locator('.shortcut-recorder');
    const caps = () => recorder.locator('.shortcut-cap').allTextContents();
    const listening = inspector.getByText('Listening...', { exact: true });
    const record = async (keys) => {
      await recorder.click();
      await listening.waitFor(wait);
      await page.keyboard.press(keys);
      await listening.waitFor({ ...wait, state: 'hidden' });
    };

    await recorder.click();
    await listening.waitFor(wait);
    await page.keyboard.down('Shift');
    await recorder.getByText('+ key...', { exact: true }).waitFor(wait);
    assert.deepEqual(await caps(), ['Shift']);
    await shot(page, 'web-editor-recording');
    await page.keyboard.press('KeyZ');
    await page.keyboard.up('Shift');
    await listening.waitFor({ ...wait, state: 'hidden' });
    await savedButton(page, buttonId, sameKeys(['shift', 'z']), 'Shift+Z');

    await record('Control+Shift+KeyZ');
    assert.deepEqual(await caps(), ['Ctrl', 'Shift', 'Z']);
    await savedButton(page, buttonId, sameKeys(['primary', 'shift', 'z']), 'Ctrl+Shift+Z');

    await record('Meta+Shift+KeyS');
    assert.deepEqual(await caps(), ['Win', 'Shift', 'S']);
    await savedButton(page, buttonId, sameKeys(['meta', 'shift', 's']), 'Win+Shift+S');
    await inspector.getByRole('combobox', { name: 'Key', exact: true }).selectOption('s');
    await savedButton(page, buttonId, sameKeys(['shift', 'meta', 's']), 'S chosen from the list');

    // Plain Escape cancels and keeps the keys; with Ctrl it is a combination.
    await record('Escape');
    assert.deepEqual(await caps(), ['Shift', 'Win', 'S']);
    await record('Control+Escape');
    assert.deepEqual(await caps(), ['Ctrl', 'Esc']);
    await savedButton(page, buttonId, sameKeys(['primary', 'escape']), 'Ctrl+Escape');
    await record('Numpad5');
    assert.deepEqual(await caps(), ['Num 5']);
    await savedButton(page, buttonId, sameKeys(['numpad_5']), 'Numpad5');

    // A second click stops a recording; after it the window's keys reach the page again.
    await recorder.click();
    await listening.waitFor(wait);
    await recorder.click();
    await listening.waitFor({ ...wait, state: 'hidden' });
    await label.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' it');
    assert.equal(await label.inputValue(), 'Redo it');
    await savedButton(page, buttonId, (b) => b.label === 'Redo it', 'the label typed after recording');

    // Test runs the recorded combination on the computer; the X server's witness is the test's.
    await record('Control+Shift+KeyZ');
    await savedButton(page, buttonId, sameKeys(['primary', 'shift', 'z']), 'Ctrl+Shift+Z again');
    await testButton.click();
    await inspector.getByText('Action completed', { exact: true }).waitFor(wait);
    const tests = await page.evaluate(() => window.__calls.of('test_deck_action'));
    assert.equal(tests.length, 1);
    assert.deepEqual(tests[0].args, { action: { type: 'hotkey', keys: ['primary', 'shift', 'z'] } });
    assert.deepEqual(tests[0].reply, { ok: null });

    // "Open website" starts as a draft that cannot be tested, and a javascript: address stays one.
    const savesBefore = (await saves(page)).length;
    await actionType.selectOption('open_url');
    await pill.filter({ hasText: 'Draft' }).waitFor(wait);
    assert.equal(await testButton.isDisabled(), true);
    const url = inspector.getByRole('textbox', { name: 'Website URL', exact: true });
    assert.equal(await url.inputValue(), 'https://');
    await shot(page, 'web-editor-website-draft');
    await url.fill('javascript:alert(1)');
    await new Promise((resolve) => setTimeout(resolve, 800));
    assert.equal(await pill.textContent(), 'Draft');
    assert.equal(await testButton.isDisabled(), true);
    await url.fill('https://example.com/docs');
    await pill.filter({ hasText: 'Saved' }).waitFor(wait);
    assert.equal(await testButton.isDisabled(), false);
    const site = await savedButton(page, buttonId,
      (b) => firstAction(b).type === 'open_url', 'the website action');
    assert.deepEqual(site.actions, [{ type: 'open_url', url: 'https://example.com/docs' }]);
    const laterSaves = (await saves(page)).slice(savesBefore);
    for (const call of laterSaves) {
      const action = firstAction(buttonIn(call.args, buttonId));
      assert.notEqual(action.type === 'open_url' && action.url !== 'https://example.com/docs', true,
        `an incomplete address was saved: ${JSON.stringify(action)}`);
    }

    // Gradient mode with a preset: the icon is rendered with both colours and saved.
    await inspector.getByRole('button', { name: 'Gradient', exact: true }).click();
    await inspector.getByRole('button', { name: 'Aurora', exact: true }).click();
    const aurora = await savedButton(page, buttonId,
      (b) => /^app-icon-custom-[a-z0-9-]+-7928caff0080\.png$/.test(b.iconAssetId ?? ''), 'the Aurora icon');
    assert.equal(aurora.color, '#7928ca');
    const hexFields = inspector.getByRole('textbox', { name: 'Hex color code' });
    assert.equal(await hexFields.nth(0).inputValue(), '7928CA');
    // Deleting a digit of a hex field changes nothing: the field shows the colour again.
    await hexFields.nth(1).press('End');
    await hexFields.nth(1).press('Backspace');
    assert.equal(await hexFields.nth(1).inputValue(), 'FF0080');
    await inspector.evaluate((node) => { node.scrollTop = node.scrollHeight; });
    await shot(page, 'web-editor-gradient');

    // A photo (the program's logo, with Shift held) cropped and applied becomes the icon; a
    // palette colour goes back to the vector icon, and the photo card's tick brings it back.
    await inspector.getByRole('button', { name: 'Choose Photo...', exact: true }).click({ modifiers: ['Shift'] });
    const crop = page.getByRole('dialog', { name: 'Crop Photo for Button' });
    const apply = crop.getByRole('button', { name: 'Apply & Set Icon', exact: true });
    await page.waitForFunction((node) => !node.disabled, await apply.elementHandle(), wait);
    await apply.click();
    await crop.waitFor({ ...wait, state: 'hidden' });
    const photo = await savedButton(page, buttonId,
      (b) => /^app-icon-photo-[0-9a-f]{24}\.png$/.test(b.iconAssetId ?? ''), 'the photo icon');
    const photoTick = inspector.getByRole('checkbox', { name: 'Custom Photo', exact: true });
    assert.equal(await photoTick.isChecked(), true);
    await inspector.getByRole('button', { name: 'Solid', exact: true }).click();
    await inspector.getByRole('button', { name: 'Use color Ruby', exact: true }).click();
    await savedButton(page, buttonId, (b) => /-8a1a1d\.png$/.test(b.iconAssetId ?? ''), 'the Ruby icon');
    assert.equal(await photoTick.isChecked(), false);
    await photoTick.check();
    await savedButton(page, buttonId, (b) => b.iconAssetId === photo.iconAssetId && b.color === '#8a1a1d',
      'the photo again');

    // An edit still in its delay is saved when another button is selected.
    await label.fill('Docs');
    await tiles.nth(1).click();
    await savedButton(page, buttonId, (b) => b.label === 'Docs', 'the label saved at close');
    assert.equal(await label.inputValue() !== 'Docs', true, 'the second button has its own editor');

    // The application picker's dialog on the X server: the python half cancels the first, which
    // changes nothing, and picks its desktop entry in the second, which gives the entry's command
    // (its field code gone), its name to a "New Button" and its icon; "Test" starts it.
    const secondId = (await saves(page))[0].args.profiles[0].pages[0].buttons[1].id;
    await label.fill('New Button');
    await actionType.selectOption('open_app');
    await pill.filter({ hasText: 'Draft' }).waitFor(wait);
    const appPath = inspector.getByPlaceholder('Choose or enter application path');
    const choose = inspector.getByRole('button', { name: 'Choose...', exact: true });
    const chosen = (count) => page.waitForFunction((n) => {
      const calls = window.__calls.of('choose_application');
      return calls.length === n && calls.every((call) => call.reply !== null);
    }, count, wait);
    await choose.click();
    await chosen(1);
    assert.deepEqual((await page.evaluate(() => window.__calls.of('choose_application')))[0].reply,
      { ok: null });
    assert.equal(await appPath.inputValue(), '');
    assert.equal(await label.inputValue(), 'New Button');
    assert.equal(await inspector.locator('.inspector-test-message[role="alert"]').count(), 0);
    await choose.click();
    await chosen(2);
    const pick = (await page.evaluate(() => window.__calls.of('choose_application')))[1].reply;
    assert.ok(pick?.ok?.path, `the second pick answered ${JSON.stringify(pick)}`);
    const command = process.env.TESSARIX_PICKED_COMMAND;
    const picked = await savedButton(page, secondId,
      (b) => firstAction(b).type === 'open_app' && firstAction(b).path === command &&
        /^app-icon-[0-9a-f]{24}\.png$/.test(b.iconAssetId ?? ''), 'the picked application');
    assert.deepEqual(firstAction(picked).args, []);
    assert.equal(picked.label, process.env.TESSARIX_PICKED_NAME);
    assert.equal(await appPath.inputValue(), command);
    await inspector.getByText('Application Icon', { exact: true }).waitFor(wait);
    await shot(page, 'web-editor-picked-application');
    await testButton.click();
    await inspector.getByText('Action completed', { exact: true }).waitFor(wait);

    // Leaving the Deck screen while the key field records and an edit waits for its delay: the
    // edit is saved, and the window's keys reach the page again.
    await actionType.selectOption('hotkey');
    await label.fill('Leaving');
    await recorder.click();
    await listening.waitFor(wait);
    await page.getByRole('button', { name: 'System & Media', exact: true }).click();
    await inspector.waitFor({ ...wait, state: 'detached' });
    await page.evaluate(() => {
      window.__keysSeen = 0;
      document.addEventListener('keydown', () => { window.__keysSeen += 1; });
    });
    await page.keyboard.press('KeyA');
    assert.equal(await page.evaluate(() => window.__keysSeen), 1, 'a key was swallowed after leaving');
    await savedButton(page, secondId, (b) => b.label === 'Leaving', 'the label saved on leaving');

    await page.waitForFunction(() => window.__calls.settled(), null, wait);
    const last = (await saves(page)).at(-1);
    assert.deepEqual(last.reply, { ok: null });
    assert.equal(buttonIn(last.args, buttonId).label, 'Docs');
    writeFileSync(process.env.TESSARIX_EDITOR_SAVED, JSON.stringify(last.args));
    assert.deepEqual(problems, []);
  },
};

await runCase(cases);
