// The button editor's logic: the action rules, the editor's start from a button, the delayed
// save over a stepped clock, the application choice and the colour fields.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {defaultActionFor, isActionComplete, normalizeAction} from '../src/deck/actionRules';
import {AUTOSAVE_DELAY_MS, createAutosave, editedButton, hexFieldEdit, hexFieldText, initialDraft, isDraftComplete, pickerValue, type SaveStatus, withChosenApplication,} from '../src/deck/inspectorModel';
import type {DeckAction, DeckButton, Profile} from '../src/records';
import {FakeTimers} from './fakes';

const profiles: Profile[] = [
  {
    id: 'p1',
    name: 'One',
    activePageId: 'b',
    pages: [
      {id: 'a', name: 'A', columns: 4, buttons: []},
      {id: 'b', name: 'B', columns: 4, buttons: []},
    ],
  },
  {
    id: 'p2',
    name: 'Two',
    activePageId: 'c',
    pages: [{id: 'c', name: 'C', columns: 4, buttons: []}]
  },
];

function buttonOf(overrides: Partial<DeckButton> = {}): DeckButton {
  return {
    id: 'btn',
    label: 'Undo',
    iconAssetId: 'app-icon-custom-undo-713033.png',
    color: '#713033',
    actions: [{type: 'hotkey', keys: ['primary', 'z']}],
    ...overrides,
  };
}

describe('action rules', () => {
  test('a new type starts from its default action', () => {
    const cases: Array<[string, DeckAction]> = [
      ['hotkey', {type: 'hotkey', keys: ['primary', 'z']}],
      ['open_app', {type: 'open_app', path: '', args: []}],
      ['open_url', {type: 'open_url', url: 'https://'}],
      ['page_switch', {type: 'page_switch', pageId: 'a'}],
      ['profile_switch', {type: 'profile_switch', profileId: 'p1'}],
      ['obs_scene_switch', {type: 'obs_scene_switch', sceneName: 'Scene'}],
      ['obs_source_toggle', {type: 'obs_source_toggle', sceneName: 'Scene', sourceName: 'Source'}],
      ['obs_mute_toggle', {type: 'obs_mute_toggle', inputName: 'Mic/Aux'}],
      ['media_next', {type: 'media_next'}],
      ['obs_record_toggle', {type: 'obs_record_toggle'}],
    ];
    for (const [type, expected] of cases)
      assert.deepEqual(defaultActionFor(type, profiles, profiles[0]!), expected, type);
    // The active profile's first page, whichever page is active in it.
    assert.equal(defaultActionFor('page_switch', profiles, profiles[1]!)['pageId'], 'c');
  });

  test(
      'completeness: keys need a non-modifier, texts a non-blank value, URLs http(s) with a host',
      () => {
        const cases: Array<[DeckAction, boolean]> = [
          [{type: 'hotkey', keys: ['primary', 'z']}, true],
          [{type: 'hotkey', keys: ['alt']}, false],
          [{type: 'hotkey', keys: []}, false],
          [{type: 'hotkey'}, false],
          [{type: 'open_app', path: '  notepad  ', args: []}, true],
          [{type: 'open_app', path: '   ', args: []}, false],
          [{type: 'open_url', url: 'https://'}, false],
          [{type: 'open_url', url: ' https://example.com/a?b '}, true],
          [{type: 'open_url', url: 'HTTP://EXAMPLE.COM'}, true],
          [{type: 'open_url', url: 'example.com'}, false],
          [{type: 'open_url', url: 'javascript:alert(1)'}, false],
          [{type: 'open_url', url: 'JavaScript://%0aalert(1)'}, false],
          [{type: 'open_url', url: 'file:///etc/passwd'}, false],
          [{type: 'open_url', url: 'data:text/html,hi'}, false],
          [{type: 'obs_scene_switch', sceneName: ' '}, false],
          [{type: 'obs_source_toggle', sceneName: 'S', sourceName: ''}, false],
          [{type: 'obs_source_toggle', sceneName: 'S', sourceName: 'Cam'}, true],
          [{type: 'obs_mute_toggle', inputName: 'Mic'}, true],
          [{type: 'page_switch', pageId: 'gone'}, true],
          [{type: 'media_play_pause'}, true],
        ];
        for (const [action, complete] of cases)
          assert.equal(isActionComplete(action), complete, JSON.stringify(action));
      });

  test('normalizeAction trims the text fields of its type and nothing else', () => {
    const cases: Array<[DeckAction, DeckAction]> = [
      [
        {type: 'open_app', path: ' C:\\app.exe ', args: [' -v ']},
        {type: 'open_app', path: 'C:\\app.exe', args: [' -v ']}
      ],
      [
        {type: 'open_url', url: ' https://a.example '}, {type: 'open_url', url: 'https://a.example'}
      ],
      [
        {type: 'obs_source_toggle', sceneName: ' S ', sourceName: ' Cam '},
        {type: 'obs_source_toggle', sceneName: 'S', sourceName: 'Cam'}
      ],
      [{type: 'obs_mute_toggle', inputName: ' Mic '}, {type: 'obs_mute_toggle', inputName: 'Mic'}],
      [{type: 'page_switch', pageId: ' a '}, {type: 'page_switch', pageId: ' a '}],
      [{type: 'hotkey', keys: [' a']}, {type: 'hotkey', keys: [' a']}],
    ];
    for (const [action, expected] of cases) assert.deepEqual(normalizeAction(action), expected);
  });
});

describe('editor start', () => {
  test('glyph, colours and icons come from the button\'s icon identifier', () => {
    const gradient = initialDraft(buttonOf({iconAssetId: 'app-icon-custom-save-7928caff0080.png'}));
    assert.deepEqual(
        [gradient.glyph, gradient.colorMode, gradient.color, gradient.endColor],
        ['save', 'gradient', '#713033', '#ff0080']);
    const photo = initialDraft(
        buttonOf({label: 'Play', iconAssetId: `app-icon-photo-${'a'.repeat(24)}.png`}));
    assert.deepEqual([photo.glyph, photo.photoIcon !== null, photo.appIcon], ['play', true, null]);
    const app = initialDraft(buttonOf({
      label: 'Zzz',
      iconAssetId: `app-icon-${'b'.repeat(24)}.png`,
      actions: [{type: 'open_app', path: 'x'}]
    }));
    assert.deepEqual(
        [app.glyph, app.appIcon, app.selectedIcon],
        ['app', app.selectedIcon, `app-icon-${'b'.repeat(24)}.png`]);
    const bare = initialDraft(buttonOf({iconAssetId: undefined, color: ''}));
    assert.deepEqual(
        [bare.color, bare.colorMode, bare.selectedIcon],
        ['#24262e', 'solid', 'app-icon-custom-undo-24262e.png']);
  });

  test('the edited button holds the trimmed label and exactly one normalised action', () => {
    const button = buttonOf({
      actions: [{type: 'open_url', url: 'https://a.example'}, {type: 'media_next'}],
    });
    const draft = {
      ...initialDraft(button),
      label: '  Site  ',
      action: {type: 'open_url', url: ' https://b.example '}
    };
    const edited = editedButton(button, draft);
    assert.equal(edited.label, 'Site');
    assert.deepEqual(edited.actions, [{type: 'open_url', url: 'https://b.example'}]);
    assert.equal(isDraftComplete({...draft, label: '   '}), false);
  });

  test('a chosen application names a button without a label of its own', () => {
    const entry = {
      path: 'C:\\Tools\\Notes.exe',
      displayName: 'Notes',
      iconAssetId: `app-icon-${'c'.repeat(24)}.png`
    };
    const cases: Array<[string, string]> =
        [['New Button', 'Notes'], ['  ', 'Notes'], ['Mine', 'Mine']];
    for (const [label, expected] of cases) {
      const next = withChosenApplication({...initialDraft(buttonOf()), label}, entry);
      assert.equal(next.label, expected, label);
      assert.deepEqual(next.action, {type: 'open_app', path: entry.path, args: []});
      assert.equal(next.selectedIcon, entry.iconAssetId);
      assert.equal(next.appIcon, entry.iconAssetId);
    }
    const plain = withChosenApplication(initialDraft(buttonOf()), {path: 'x', displayName: 'x'});
    assert.equal(plain.selectedIcon, 'app-icon-custom-undo-713033.png', 'no icon keeps the icon');
  });
});

describe('autosave', () => {
  function harness() {
    const timers = new FakeTimers();
    const saved: DeckButton[] = [];
    const statuses: SaveStatus[] = [];
    const initial = buttonOf();
    const autosave = createAutosave(initial, timers, (b) => saved.push(b), (s) => statuses.push(s));
    return {timers, saved, statuses, autosave, initial};
  }

  test('saves 350 ms after the last change; each change restarts the delay', async () => {
    const {timers, saved, autosave, initial} = harness();
    autosave.change({...initial, label: 'U'}, true);
    assert.equal(autosave.status, 'saving');
    await timers.advance(AUTOSAVE_DELAY_MS - 1);
    autosave.change({...initial, label: 'Un'}, true);
    await timers.advance(AUTOSAVE_DELAY_MS - 1);
    assert.equal(saved.length, 0);
    await timers.advance(1);
    assert.deepEqual(saved.map((b) => b.label), ['Un']);
    assert.equal(autosave.status, 'saved');
    assert.equal(timers.pendingCount(), 0);
  });

  test(
      'an incomplete edit is never saved, and an edit back to the saved text is "saved"',
      async () => {
        const {timers, saved, statuses, autosave, initial} = harness();
        autosave.change({...initial, label: 'Half'}, true);
        autosave.change({...initial, label: ''}, false);
        assert.equal(autosave.status, 'incomplete');
        await timers.advance(5000);
        assert.equal(saved.length, 0, 'the pending complete edit does not fire behind a draft');
        autosave.close();
        assert.equal(saved.length, 0, 'nor at close');

        const second = harness();
        second.autosave.change({...second.initial, label: 'X'}, true);
        second.autosave.change({...second.initial}, true);
        assert.equal(second.autosave.status, 'saved');
        await second.timers.advance(1000);
        assert.equal(second.saved.length, 0);
        assert.deepEqual(statuses, ['saving', 'incomplete']);
      });

  test(
      'closing saves a waiting edit at once, once; a closed autosave takes no more edits',
      async () => {
        const {timers, saved, autosave, initial} = harness();
        autosave.change({...initial, color: '#8a1a1d'}, true);
        autosave.close();
        assert.deepEqual(saved.map((b) => b.color), ['#8a1a1d']);
        assert.equal(timers.pendingCount(), 0);
        autosave.close();
        autosave.change({...initial, color: '#000000'}, true);
        await timers.advance(1000);
        assert.equal(saved.length, 1);

        // Nothing edited: closing saves nothing, even where the editor's start differs from the
        // button.
        const idle = harness();
        idle.autosave.close();
        assert.equal(idle.saved.length, 0);
      });
});

describe('colour fields', () => {
  test('a hex edit applies only with six digits; fewer are undone', () => {
    const cases: Array<[string, string | null]> = [
      ['8A1A1D', '#8a1a1d'],
      ['8a1a1', null],
      ['', null],
      ['#8a1a1', null],
      ['zz8a1a1d', '#8a1a1d'],
      ['12 34 56', '#123456'],
    ];
    for (const [typed, color] of cases) assert.equal(hexFieldEdit(typed), color, typed);
    assert.equal(hexFieldText('#24262e'), '24262E');
  });

  test('a picker shows a full colour, else its fallback', () => {
    assert.equal(pickerValue('#AABBCC', '#24262e'), '#aabbcc');
    assert.equal(pickerValue('#abc', '#7928ca'), '#7928ca');
    assert.equal(pickerValue('', '#ff0080'), '#ff0080');
  });
});
