// The deck templates and the preset profiles against the tables typed from the preset lists.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {describe, test} from 'node:test';

import {blankProfile, deckPresets, makeDeckId, newButton, newPage} from '../src/deck/presets';
import type {DeckButton, Profile} from '../src/records';

interface FixturePage {
  prefix: string;
  name: string;
  columns: number;
  buttons: Array<Pick<DeckButton, 'label'|'color'|'actions'>>;
}
interface FixtureProfile {
  prefix: string;
  name: string;
  pages: FixturePage[];
}

const fixture = JSON.parse(readFileSync('test/fixtures/presets.json', 'utf8')) as FixtureProfile[];

function idPattern(prefix: string): RegExp {
  return new RegExp(`^${prefix}-[0-9a-z]+-[0-9a-z]{1,6}$`);
}

// The profile without its fresh identifiers and guessed icons, checking the identifiers' shape.
function masked(profile: Profile, prefix: string, pagePrefixes: string[]): FixtureProfile {
  assert.match(profile.id, idPattern(`${prefix}-profile`));
  assert.equal(profile.activePageId, profile.pages[0]?.id);
  return {
    prefix,
    name: profile.name,
    pages: profile.pages.map((page, index) => {
      assert.match(page.id, idPattern(`${pagePrefixes[index]}-page`));
      return {
        prefix: pagePrefixes[index] ?? '',
        name: page.name,
        columns: page.columns,
        buttons: page.buttons.map((button) => {
          assert.match(button.id, idPattern(`${prefix}-button`));
          assert.match(button.iconAssetId ?? '', /^builtin:[a-z0-9-]+$/);
          return {label: button.label, color: button.color, actions: button.actions};
        }),
      };
    }),
  };
}

describe('preset profiles', () => {
  test('each preset builds the listed pages and buttons in order', () => {
    assert.deepEqual(
        deckPresets.map((preset) => [preset.id, preset.name, preset.description, preset.accent]), [
          ['obs', 'OBS Studio', 'Stream, recording, scenes, and audio controls', '#e11d48'],
          ['power', 'Power User', 'Navigation, editing, windows, and media', '#315642'],
          ['figma', 'Figma', 'Tools, editing, and object arrangement', '#a63b40'],
          ['resolve', 'DaVinci Resolve', 'Editing, playback, and workspace switching', '#29435c'],
          ['photoshop', 'Photoshop', 'Core tools, layers, and document actions', '#4b3b69'],
        ]);
    assert.equal(fixture.length, deckPresets.length);
    for (const [index, preset] of deckPresets.entries()) {
      const expected = fixture[index];
      assert.ok(expected);
      const built = masked(preset.build(), preset.id, expected.pages.map((page) => page.prefix));
      assert.deepEqual(built, expected, preset.id);
    }
  });

  test('icons follow the label and action guess', () => {
    const icons = new Map<string, string>();
    for (const preset of deckPresets) {
      for (const page of preset.build().pages)
        for (const button of page.buttons)
          icons.set(`${preset.id} ${page.name} ${button.label}`, button.iconAssetId ?? '');
    }
    const cases: Array<[string, string]> = [
      ['power Navigation Close Tab', 'pointer'],
      ['power System Screenshot', 'pointer'],
      ['figma Edit Duplicate', 'pointer'],
      ['figma Edit Show UI', 'pointer'],
      ['resolve Edit Trim Edit', 'pointer'],
      ['resolve Playback Mark In', 'pointer'],
      ['resolve Workspace Fairlight', 'pointer'],
      ['figma Arrange Send Backward', 'pointer'],
      ['obs Stream & Record Mic Mute', 'volume-mute'],
      ['obs Audio & Scenes Desktop Mute', 'volume-mute'],
      ['photoshop Layers Group Layers', 'layers'],
      ['figma Arrange Bring Forward', 'next'],
      ['obs Stream & Record Webcam', 'layers'],
      ['obs Stream & Record BRB', 'monitor'],
      ['obs Audio & Scenes Intermission', 'monitor'],
      ['resolve Workspace Edit Page', 'app'],
      ['resolve Workspace Project Manager', 'app'],
      ['resolve Workspace Color Page', 'palette'],
      ['obs Stream & Record Record', 'video'],
      ['power System Play / Pause', 'play'],
    ];
    for (const [key, glyph] of cases) assert.equal(icons.get(key), `builtin:${glyph}`, key);
  });

  test('every build gives fresh identifiers; Photoshop tools has three rows', () => {
    const first = deckPresets[0]?.build();
    const second = deckPresets[0]?.build();
    assert.equal(first?.name, second?.name);
    assert.notEqual(first?.id, second?.id);
    const ids = new Set([first, second].flatMap(
        (p) => p?.pages.flatMap((page) => page.buttons.map((b) => b.id)) ?? []));
    assert.equal(ids.size, 32);
    const tools = deckPresets.find((preset) => preset.id === 'photoshop')?.build().pages[0];
    assert.equal(tools?.buttons.length, 12);
    assert.equal(tools?.columns, 4);
  });
});

describe('deck templates', () => {
  test('blank profile, new page and new button', () => {
    const blank = blankProfile();
    assert.deepEqual(masked(blank, 'custom', ['custom']), {
      prefix: 'custom',
      name: 'Custom Profile',
      pages: [{
        prefix: 'custom',
        name: 'Main',
        columns: 4,
        buttons: [
          {label: 'Undo', color: '#713033', actions: [{type: 'hotkey', keys: ['primary', 'z']}]},
        ]
      }],
    });
    assert.equal(blank.pages[0]?.buttons[0]?.iconAssetId, 'builtin:undo');
    const page = newPage();
    assert.equal(page.name, 'New Page');
    assert.equal(newPage('Page 3').name, 'Page 3');
    assert.equal(page.columns, 4);
    assert.match(page.id, idPattern('custom-page'));
    const made = newButton();
    assert.match(made.id, idPattern('custom-button'));
    assert.deepEqual({...made, id: ''}, {
      id: '',
      label: 'New Button',
      iconAssetId: 'builtin:new',
      color: '#28282b',
      actions: [{type: 'hotkey', keys: ['space']}],
    });
  });

  test('identifiers made in one millisecond differ by the random part', () => {
    const [a, b] = [makeDeckId('x'), makeDeckId('x')];
    assert.notEqual(a, b);
    assert.match(a, idPattern('x'));
  });
});
