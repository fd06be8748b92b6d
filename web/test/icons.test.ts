// The deck icon names, the glyph guess, the colour helpers, the renderer's cache and store, the
// migration of a deck's icons and the photo cropper's geometry.
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import {describe, test} from 'node:test';

import type {CommandArgs} from '../src/bridge';
import {builtinDeckIcons} from '../src/icons/glyphs';
import {createDeckIconRenderer} from '../src/icons/deckIconRenderer';
import {customIconFileName, glyphIdOf, guessIconId, mixColors, parseCustomIconFileName, parseHexColor, parseIconAssetId} from '../src/icons/iconIds';
import {baseScale, centredOffset, clampOffset, drawnSize, photoIconId} from '../src/icons/photoCrop';
import type {DeckButton, Profile} from '../src/records';

describe('icon identifiers', () => {
  test('each form reads as its kind, glyph and colours', () => {
    const cases: Array<[string | undefined, unknown, unknown, string | null]> = [
      // id, parseIconAssetId, parseCustomIconFileName, glyphIdOf
      [undefined, null, null, null],
      ['', null, null, null],
      ['builtin:play', {kind: 'custom', glyph: 'play'}, null, 'play'],
      ['builtin:', {kind: 'custom', glyph: ''}, null, null],
      [
        'app-icon-custom-play-0f766e.png', {kind: 'custom', glyph: 'play', color: '#0f766e'},
        {glyph: 'play', color: '#0f766e'}, 'play'
      ],
      [
        'app-icon-custom-zoom-in-ABCDEF.png', {kind: 'custom', glyph: 'zoom-in', color: '#abcdef'},
        {glyph: 'zoom-in', color: '#abcdef'}, 'zoom-in'
      ],
      [
        'app-icon-custom-save-7928caff0080.png',
        {kind: 'custom', glyph: 'save', color: '#7928ca', endColor: '#ff0080'},
        {glyph: 'save', color: '#7928ca', endColor: '#ff0080'}, 'save'
      ],
      ['app-icon-custom-play-0f766.png', {kind: 'app', glyph: 'app'}, null, null],
      ['app-icon-custom-play-0f766e0.png', {kind: 'app', glyph: 'app'}, null, null],
      ['app-icon-custom-Play-0f766e.png', {kind: 'app', glyph: 'app'}, null, null],
      ['app-icon-custom-play-0f766e.jpg', {kind: 'app', glyph: 'app'}, null, null],
      ['app-icon-custom--0f766e.png', {kind: 'app', glyph: 'app'}, null, null],
      [
        'app-icon-photo-0123456789abcdef01234567.png', {kind: 'photo', glyph: 'photo'}, null,
        'app-icon-photo-0123456789abcdef01234567.png'
      ],
      [
        'app-icon-0123456789abcdef01234567.png', {kind: 'app', glyph: 'app'}, null,
        'app-icon-0123456789abcdef01234567.png'
      ],
      ['play', null, null, 'play'],
    ];
    for (const [id, parsed, custom, glyph] of cases) {
      assert.deepEqual(parseIconAssetId(id), parsed, `parseIconAssetId ${id}`);
      assert.deepEqual(parseCustomIconFileName(id), custom, `parseCustomIconFileName ${id}`);
      assert.equal(glyphIdOf(id), glyph, `glyphIdOf ${id}`);
    }
  });

  test('a rendered icon is named by glyph and lower-case colours', () => {
    const cases: Array<[string | null, string, string | null | undefined, string]> = [
      ['play', '#0f766e', undefined, 'app-icon-custom-play-0f766e.png'],
      ['builtin:play', '0F766E', null, 'app-icon-custom-play-0f766e.png'],
      ['save', '#7928CA', '#FF0080', 'app-icon-custom-save-7928caff0080.png'],
      ['save', '#7928ca', '#7928CA', 'app-icon-custom-save-7928ca.png'],
      ['save', '#7928ca', '', 'app-icon-custom-save-7928ca.png'],
      [null, '#112233', null, 'app-icon-custom-pointer-112233.png'],
      ['builtin:', '#112233', null, 'app-icon-custom-pointer-112233.png'],
      ['app-icon-custom-mic-aabbcc.png', '#112233', null, 'app-icon-custom-mic-112233.png'],
      ['unknown-glyph', '#1122334455', null, 'app-icon-custom-unknown-glyph-112233.png'],
    ];
    for (const [source, color, end, name] of cases)
      assert.equal(customIconFileName(source, color, end), name, `${source} ${color} ${end}`);
  });
});

describe('glyph guess', () => {
  test('the label decides first, inside words, then the action type', () => {
    const cases: Array<[string, string | null, string]> = [
      ['Undo', 'hotkey', 'undo'],
      ['Step Back', 'hotkey', 'undo'],
      ['Display', null, 'play'],
      ['Open Terminal', 'open_app', 'pen'],
      ['Mic Mute', 'obs_mute_toggle', 'volume-mute'],
      ['Group Layers', 'hotkey', 'layers'],
      ['Bring Forward', 'hotkey', 'next'],
      ['Zoom In', 'hotkey', 'zoom-in'],
      ['Zoom Out', 'hotkey', 'zoom-out'],
      ['Zoom', 'hotkey', 'zoom-in'],
      ['100%', 'hotkey', 'zoom-in'],
      ['Color Page', 'hotkey', 'palette'],
      ['Edit Page', 'hotkey', 'app'],
      ['Full Screen', 'hotkey', 'fullscreen'],
      ['Preferences', 'hotkey', 'settings'],
      ['Close Tab', 'hotkey', 'pointer'],
      ['Webcam', 'obs_source_toggle', 'layers'],
      ['BRB', 'obs_scene_switch', 'monitor'],
      ['Docs', 'open_url', 'web'],
      ['Tool', 'open_app', 'app'],
      ['X', 'media_play_pause', 'play'],
      ['X', 'media_previous', 'previous'],
      ['X', 'media_next', 'next'],
      ['X', 'volume_mute', 'volume-mute'],
      ['X', 'volume_down', 'volume-down'],
      ['X', 'volume_up', 'volume-up'],
      ['X', 'obs_record_toggle', 'video'],
      ['X', 'obs_stream_toggle', 'stream'],
      ['X', 'obs_mute_toggle', 'mic'],
      ['X', 'page_switch', 'forward'],
      ['X', 'profile_switch', 'app'],
      ['X', 'toString', 'pointer'],
      ['X', null, 'pointer'],
    ];
    for (const [label, type, glyph] of cases)
      assert.equal(guessIconId(label, type ? {type} : undefined), glyph, `${label} / ${type}`);
  });

  test('every guess names a glyph of the catalogue, which has 47 distinct ones', () => {
    const ids = new Set(builtinDeckIcons.map((glyph) => glyph.id));
    assert.equal(builtinDeckIcons.length, 47);
    assert.equal(ids.size, 47);
    for (const label of ['undo', 'zoom', 'mic', 'app', 'stream', 'record', 'lasso', 'ellipse'])
      assert.ok(ids.has(guessIconId(label)), label);
    for (const glyph of builtinDeckIcons) assert.ok(glyph.paths.length > 0, glyph.id);
  });
});

describe('colour helpers', () => {
  test('hex colours parse with the fallback for anything else; mixes round per channel', () => {
    assert.deepEqual(parseHexColor(' #0f766e '), {r: 15, g: 118, b: 110});
    assert.deepEqual(parseHexColor('abc'), {r: 0xaa, g: 0xbb, b: 0xcc});
    assert.deepEqual(parseHexColor('#12345'), {r: 31, g: 41, b: 55});
    assert.deepEqual(parseHexColor('zzzzzz'), {r: 31, g: 41, b: 55});
    assert.equal(mixColors('#0f766e', '#06080e', 0.45), '#0a3a39');
    assert.equal(mixColors('#ffffff', '#000000', 2), '#ffffff');
    assert.equal(mixColors('#ffffff', '#000000', -1), '#000000');
  });
});

interface StoreCall {
  base64Png: string;
  preferredId: string;
}

function fakeRenderer(options: {failStore?: boolean; failRender?: boolean} = {}) {
  const renders: string[] = [];
  const stores: StoreCall[] = [];
  const logs: unknown[][] = [];
  const invoke = async<T>(name: string, args: CommandArgs = {}): Promise<T> => {
    assert.equal(name, 'store_custom_deck_icon');
    const call = args as unknown as StoreCall;
    stores.push(call);
    if (options.failStore) throw new Error('Settings directory unavailable');
    return call.preferredId as T;
  };
  const render = async (glyph: string, color: string, end: string|null) => {
    renders.push(`${glyph} ${color} ${end}`);
    if (options.failRender) throw new Error('Canvas 2D context is not available');
    return `data:image/png;base64,${glyph}${color}${end}`;
  };
  const renderer = createDeckIconRenderer(invoke, render, (...args) => logs.push(args));
  return {renderer, renders, stores, logs};
}

describe('custom icon renderer', () => {
  test('requests for one glyph and colour share one render and one store', async () => {
    const {renderer, renders, stores} = fakeRenderer();
    const names = await Promise.all([
      renderer.ensureCustomIcon('play', '#AABBCC'),
      renderer.ensureCustomIcon('builtin:play', '#aabbcc'),
      renderer.ensureCustomIcon('play', '#aabbcc', '#AABBCC'),
    ]);
    assert.deepEqual(names, Array(3).fill('app-icon-custom-play-aabbcc.png'));
    assert.deepEqual(renders, ['play #aabbcc null']);
    assert.deepEqual(stores.map((call) => call.preferredId), ['app-icon-custom-play-aabbcc.png']);
    assert.equal(stores[0]?.base64Png, 'data:image/png;base64,play#aabbccnull');

    assert.equal(
        await renderer.ensureCustomIcon('save', '#7928ca', '#ff0080'),
        'app-icon-custom-save-7928caff0080.png');
    assert.equal(renders.at(-1), 'save #7928ca #ff0080');
    assert.equal(
        await renderer.ensureCustomIcon('no-such-glyph', '#010203'),
        'app-icon-custom-no-such-glyph-010203.png');
  });

  test('a failed draw or store logs, keeps the name and is not tried again', async () => {
    for (const options of [{failStore: true}, {failRender: true}]) {
      const {renderer, renders, logs} = fakeRenderer(options);
      assert.equal(
          await renderer.ensureCustomIcon('mic', '#123456'), 'app-icon-custom-mic-123456.png');
      assert.equal(
          await renderer.ensureCustomIcon('mic', '#123456'), 'app-icon-custom-mic-123456.png');
      assert.equal(renders.length, 1);
      assert.equal(logs.length, 1);
      assert.equal(logs[0]?.[0], '[deckIconRenderer] Failed to store custom icon:');
    }
  });
});

function button(id: string, label: string, color: string, iconAssetId?: string): DeckButton {
  const made: DeckButton = {id, label, color, actions: [{type: 'media_play_pause'}]};
  if (iconAssetId !== undefined) made.iconAssetId = iconAssetId;
  return made;
}

describe('deck icon migration', () => {
  test(
      'builtin and guessed icons become rendered ones; stored pictures stay as they are',
      async () => {
        const {renderer, stores} = fakeRenderer();
        const keptPage = {
          id: 'p2',
          name: 'Kept',
          columns: 4,
          buttons: [
            button('b5', 'Photo', '#111111', 'app-icon-photo-0123456789abcdef01234567.png'),
            button('b6', 'Odd', '#111111', 'app-icon-custom-play-0f766.png'),
          ]
        };
        const keptProfile: Profile = {
          id: 'q',
          name: 'Q',
          activePageId: 'p3',
          pages: [{
            id: 'p3',
            name: 'App',
            columns: 4,
            buttons: [button('b7', 'App', '#111111', 'app-icon-0123456789abcdef01234567.png')],
          }]
        };
        const changedPage = {
          id: 'p1',
          name: 'Main',
          columns: 4,
          buttons: [
            button('b1', 'Play', '#0f766e', 'builtin:play'),
            button('b2', 'Whatever', '#AA0000'),
            button('b3', 'Keep', '#000000', 'app-icon-custom-save-7928caff0080.png'),
            button('b4', 'Unknown', '#000000', 'app-icon-custom-nope-abcdef.png'),
          ]
        };
        const profiles: Profile[] = [
          {id: 'p', name: 'P', activePageId: 'p1', pages: [changedPage, keptPage]},
          keptProfile,
        ];
        const result = await renderer.migrateDeckIcons(profiles);
        assert.equal(result.modified, true);
        assert.deepEqual(result.profiles[0]?.pages[0]?.buttons.map((b) => b.iconAssetId), [
          'app-icon-custom-play-0f766e.png',
          'app-icon-custom-play-aa0000.png',
          'app-icon-custom-save-7928caff0080.png',
          'app-icon-custom-nope-abcdef.png',
        ]);
        // Unchanged records are the same objects; existing custom icons are stored again.
        assert.equal(result.profiles[0]?.pages[1], keptPage);
        assert.equal(result.profiles[1], keptProfile);
        assert.equal(result.profiles[0]?.pages[0]?.buttons[2], changedPage.buttons[2]);
        assert.deepEqual(stores.map((call) => call.preferredId), [
          'app-icon-custom-play-0f766e.png',
          'app-icon-custom-play-aa0000.png',
          'app-icon-custom-save-7928caff0080.png',
          'app-icon-custom-nope-abcdef.png',
        ]);
        assert.equal(profiles[0]?.pages[0]?.buttons[0]?.iconAssetId, 'builtin:play');

        const again = await renderer.migrateDeckIcons(result.profiles);
        assert.equal(again.modified, false);
        assert.equal(again.profiles[0], result.profiles[0]);
      });
});

describe('photo crop geometry', () => {
  test('the image covers the viewport at every rotation and cannot be moved off it', () => {
    const wide = {width: 640, height: 160, zoom: 1, rotation: 0 as const};
    assert.equal(baseScale(wide), 2);
    assert.deepEqual(drawnSize(wide), {width: 1280, height: 320});
    assert.deepEqual(centredOffset(wide), {x: -480, y: 0});
    assert.deepEqual(clampOffset(wide, {x: 50, y: 50}), {x: 0, y: 0});
    assert.deepEqual(clampOffset(wide, {x: -5000, y: -5}), {x: -960, y: 0});

    const turned = {...wide, rotation: 90 as const};
    assert.deepEqual(drawnSize(turned), {width: 320, height: 1280});
    assert.deepEqual(clampOffset({...turned, zoom: 2}, {x: -1000, y: -1000}), {x: -320, y: -1000});

    // A picture smaller than the viewport is scaled up at once and has no room to move.
    const small = {width: 40, height: 40, zoom: 1, rotation: 0 as const};
    assert.equal(baseScale(small), 8);
    assert.deepEqual(clampOffset(small, {x: 30, y: -30}), {x: 0, y: 0});
  });

  test('the photo identifier is the first 24 hex digits of the data URL text', async () => {
    const dataUrl = 'data:image/png;base64,iVBORw0KGgo=';
    const hex = createHash('sha256').update(dataUrl, 'utf8').digest('hex');
    assert.equal(await photoIconId(dataUrl), `app-icon-photo-${hex.slice(0, 24)}.png`);
    assert.equal(await photoIconId(dataUrl), await photoIconId(dataUrl));
    assert.notEqual(await photoIconId(`${dataUrl}A`), await photoIconId(dataUrl));
  });
});
