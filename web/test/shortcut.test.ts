// The key-combination helpers and the recorder over a stand-in window: what key events record
// per layout, the hand edits, the presets, and that a recorder never leaves its listeners behind.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {chooseKey, detectKeyboardPlatform, eventKeyName, joinKeyCombination, keyDisplayLabel, keyOptionGroups, modifierToggles, recorderFace, shortcutPresets, splitKeyCombination, toggleModifier, toggleSymbol,} from '../src/deck/shortcutKeys';
import {createShortcutRecorder, type KeyEventSource, type RecorderKeyEvent, SHORTCUT_CANCELLED, SHORTCUT_MODIFIERS, SHORTCUT_RECORDED,} from '../src/deck/shortcutRecorder';
import {FakeDesktop, settle} from './fakes';

type Listener = (event: RecorderKeyEvent) => void;

// The window: listeners by type, each added in the capture phase.
class FakeWindow implements KeyEventSource {
  listeners: Array<{type: string; listener: Listener; capture: boolean}> = [];
  addEventListener(type: 'keydown'|'keyup', listener: Listener, capture: true) {
    this.listeners.push({type, listener, capture});
  }
  removeEventListener(type: 'keydown'|'keyup', listener: Listener, capture: true) {
    this.listeners = this.listeners.filter(
        (entry) =>
            !(entry.type === type && entry.listener === listener && entry.capture === capture));
  }
  // Answers whether the page's own handlers would still see the event.
  dispatch(type: 'keydown'|'keyup', facts: Partial<RecorderKeyEvent>): boolean {
    let stopped = false;
    const event: RecorderKeyEvent = {
      key: '',
      code: '',
      repeat: false,
      metaKey: false,
      ctrlKey: false,
      altKey: false,
      shiftKey: false,
      preventDefault: () => {},
      stopPropagation: () => {
        stopped = true;
      },
      stopImmediatePropagation: () => {
        stopped = true;
      },
      ...facts,
    };
    for (const entry of this.listeners.filter((item) => item.type === type)) entry.listener(event);
    return !stopped;
  }
}

const ctrl = {
  key: 'Control',
  code: 'ControlLeft',
  ctrlKey: true
};
const shift = (more: Partial<RecorderKeyEvent> = {}) =>
    ({key: 'Shift', code: 'ShiftLeft', shiftKey: true, ...more});

function recorderHarness(mac = false) {
  const window = new FakeWindow();
  const desktop =
      new FakeDesktop({start_shortcut_recording: () => null, stop_shortcut_recording: () => null});
  const handlers = new Map<string, (payload: unknown) => void>();
  let unsubscribed: string[] = [];
  const recorded: string[][] = [];
  const live: string[][] = [];
  let stops = 0;
  const recorder = createShortcutRecorder(
      {
        source: window,
        invoke: desktop.invoke,
        listen: async (event, handler) => {
          handlers.set(event, handler);
          return () => {
            unsubscribed.push(event);
          };
        },
        log: () => {},
      },
      {
        onKeys: (keys) => recorded.push(keys),
        onModifiers: (modifiers) => live.push(modifiers),
        onStop: () => {
          stops += 1;
        },
      });
  return {
    window,
    desktop,
    handlers,
    recorded,
    live,
    recorder,
    start: () => recorder.start(() => mac),
    stops: () => stops,
    unsubscribed: () => unsubscribed,
  };
}

describe('key names', () => {
  test('split and join: canonical order when joined, none without a key', () => {
    assert.deepEqual(
        splitKeyCombination(['shift', 'z', 'primary', 'x']),
        {modifiers: ['shift', 'primary'], key: 'z'});
    assert.deepEqual(splitKeyCombination(['alt']), {modifiers: ['alt'], key: null});
    assert.deepEqual(
        joinKeyCombination(['meta', 'shift', 'primary', 'shift'], 's'),
        ['primary', 'shift', 'meta', 's']);
    assert.deepEqual(joinKeyCombination(['alt'], null), []);
  });

  test('physical codes name the key; other keys by their single character', () => {
    const cases: Array<[string, string, string | null]> = [
      ['Z', 'KeyZ', 'z'],
      ['!', 'Digit1', '1'],
      ['5', 'Numpad5', 'numpad_5'],
      ['Enter', 'NumpadEnter', 'numpad_enter'],
      ['+', 'NumpadAdd', '+'],
      ['F12', 'F12', 'f12'],
      ['Escape', 'Escape', 'escape'],
      ['ArrowLeft', 'ArrowLeft', 'left'],
      ['<', 'IntlBackslash', '\\'],
      ['Shift', 'ShiftLeft', null],
      ['AltGraph', 'AltRight', null],
      ['é', 'Unidentified', 'é'],
      ['Dead', 'BracketLeft', '['],
      ['MediaPlayPause', 'MediaPlayPause', null],
    ];
    for (const [key, code, name] of cases) assert.equal(eventKeyName({key, code}), name, code);
  });

  test('labels per layout', () => {
    const cases: Array<[string, 'windows' | 'linux' | 'macos', string]> = [
      ['numpad_5', 'windows', 'Num 5'],
      ['numpad_enter', 'macos', 'Num Enter'],
      ['numpad_add', 'windows', 'Num Add'],
      ['primary', 'windows', 'Ctrl'],
      ['primary', 'macos', '⌘'],
      ['meta', 'windows', 'Win'],
      ['meta', 'linux', 'Super'],
      ['enter', 'macos', 'Return'],
      ['delete', 'windows', 'Del'],
      ['up', 'linux', '↑'],
      ['f5', 'windows', 'F5'],
      ['tab', 'windows', 'TAB'],
      ['/', 'macos', '/'],
    ];
    for (const [name, platform, label] of cases)
      assert.equal(keyDisplayLabel(name, platform), label, `${name} ${platform}`);
  });

  test('platform detection: "Win" in any case, then "Linux", else a Mac', () => {
    assert.equal(detectKeyboardPlatform('Mozilla/5.0 (Windows NT 10.0)', 'Win32'), 'windows');
    assert.equal(detectKeyboardPlatform('x', 'WINDOWS'), 'windows');
    assert.equal(detectKeyboardPlatform('X11; Linux x86_64', 'Linux x86_64'), 'linux');
    assert.equal(detectKeyboardPlatform('Macintosh', 'MacIntel'), 'macos');
  });
});

describe('hand edits', () => {
  test('toggles: sorted with a key, in toggle order without one', () => {
    assert.deepEqual(toggleModifier(['primary', 'z'], 'shift'), ['primary', 'shift', 'z']);
    assert.deepEqual(toggleModifier(['primary', 'shift', 'z'], 'primary'), ['shift', 'z']);
    assert.deepEqual(toggleModifier([], 'alt'), ['alt']);
    assert.deepEqual(toggleModifier(['shift'], 'primary'), ['shift', 'primary']);
  });

  test('the key list: "Choose key..." drops the key, a key joins the modifiers in order', () => {
    assert.deepEqual(chooseKey(['primary', 'z'], ''), ['primary']);
    assert.deepEqual(chooseKey(['meta', 'shift', 's'], 's'), ['shift', 'meta', 's']);
    assert.deepEqual(chooseKey([], 'f4'), ['f4']);
  });

  test('toggles and key list per layout', () => {
    assert.deepEqual(
        modifierToggles('windows').map((t) => t.id), ['primary', 'meta', 'alt', 'shift']);
    assert.deepEqual(
        modifierToggles('macos').map((t) => t.label), ['Cmd', 'Shift', 'Option', 'Ctrl']);
    assert.deepEqual(modifierToggles('windows').map(toggleSymbol), [null, '⊞', null, '⇧']);
    assert.equal(toggleSymbol(modifierToggles('linux')[1]!), null);
    const values = (platform: 'windows'|'macos') =>
        keyOptionGroups(platform).flatMap((group) => group.options.map((option) => option.value));
    assert.equal(values('windows').length, 10 + 26 + 12 + 16 + 11 + 16);
    assert.ok(!values('macos').includes('printscreen') && !values('macos').includes('insert'));
    assert.equal(keyOptionGroups('macos')[3]!.label, 'Navigation & Editing');
    assert.deepEqual(
        keyOptionGroups('windows')[0]!.options.map((o) => o.value).join(''), '1234567890');
  });

  test('presets per layout keep their keys as listed', () => {
    const find = (platform: 'windows'|'linux'|'macos', id: string) =>
        shortcutPresets(platform).find((item) => item.id === id);
    assert.deepEqual(
        find('windows', 'lock_workstation'),
        {id: 'lock_workstation', text: 'Lock PC - Win+L', keys: ['meta', 'l']});
    assert.deepEqual(find('windows', 'snipping_tool')!.keys, ['meta', 'shift', 's']);
    assert.deepEqual(find('linux', 'redo')!.keys, ['primary', 'shift', 'z']);
    assert.deepEqual(find('macos', 'lock_screen')!.keys, ['primary', 'control', 'q']);
    assert.deepEqual(shortcutPresets('windows').length, 18);
    assert.deepEqual(shortcutPresets('linux').length, 18);
    assert.deepEqual(shortcutPresets('macos').length, 14);
  });

  test('the recorder button\'s face', () => {
    assert.deepEqual(
        recorderFace(['meta', 'l'], false, [], 'windows'), {caps: ['Win', 'L'], hint: null});
    assert.deepEqual(
        recorderFace(['shift'], false, [], 'windows'), {caps: ['Shift'], hint: '+ key...'});
    assert.deepEqual(
        recorderFace([], false, [], 'windows'),
        {caps: [], hint: 'Click to record or select below'});
    assert.deepEqual(
        recorderFace(['a'], true, [], 'windows'), {caps: [], hint: 'Recording... press keys'});
    assert.deepEqual(
        recorderFace(['a'], true, ['shift'], 'macos'), {caps: ['⇧'], hint: '+ key...'});
  });
});

describe('recorder', () => {
  test('records in event order per layout and stops with its listeners gone', async () => {
    const cases: Array<[boolean, Partial<RecorderKeyEvent>, string[]]> = [
      [false, {key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true}, ['primary', 'shift', 'z']],
      [true, {key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true}, ['control', 'shift', 'z']],
      [false, {key: 'S', code: 'KeyS', metaKey: true, shiftKey: true}, ['meta', 'shift', 's']],
      [false, {key: 'Escape', code: 'Escape', ctrlKey: true}, ['primary', 'escape']],
      [false, {key: '5', code: 'Numpad5'}, ['numpad_5']],
    ];
    for (const [mac, facts, keys] of cases) {
      const h = recorderHarness(mac);
      h.start();
      assert.equal(h.window.listeners.length, 2);
      assert.ok(h.window.listeners.every((entry) => entry.capture));
      assert.equal(
          h.window.dispatch('keydown', facts), false, 'the page never sees a recorded key');
      assert.deepEqual(h.recorded, [keys]);
      assert.equal(h.recorder.recording, false);
      assert.equal(h.window.listeners.length, 0);
      assert.equal(
          h.window.dispatch('keydown', {key: 'a', code: 'KeyA'}), true,
          'later keys reach the page');
      await settle();
      assert.deepEqual(h.desktop.names(), ['start_shortcut_recording', 'stop_shortcut_recording']);
      assert.deepEqual(
          h.unsubscribed().sort(),
          [SHORTCUT_CANCELLED, SHORTCUT_MODIFIERS, SHORTCUT_RECORDED].sort());
    }
  });

  test('modifiers alone show live and record nothing; repeats are ignored', () => {
    const h = recorderHarness();
    h.start();
    h.window.dispatch('keydown', shift());
    h.window.dispatch('keydown', {...ctrl, shiftKey: true, repeat: true});
    assert.deepEqual(h.live, [['shift']]);
    h.window.dispatch('keyup', {key: 'Shift', code: 'ShiftLeft'});
    assert.deepEqual(h.live.at(-1), []);
    assert.deepEqual(h.recorded, []);
    assert.equal(h.recorder.recording, true);
    h.window.dispatch('keydown', {key: 'a', code: 'KeyA', repeat: true});
    assert.deepEqual(h.recorded, []);
  });

  test(
      'plain Escape, a second click, a cancel event or the field closing end it cleanly',
      async () => {
        const endings: Array<[string, (h: ReturnType<typeof recorderHarness>) => void]> = [
          ['escape', (h) => h.window.dispatch('keydown', {key: 'Escape', code: 'Escape'})],
          ['stop', (h) => h.recorder.stop()],
          ['cancel event', (h) => h.handlers.get(SHORTCUT_CANCELLED)!(null)],
        ];
        for (const [name, end] of endings) {
          const h = recorderHarness();
          h.start();
          await settle();
          end(h);
          assert.equal(h.recorder.recording, false, name);
          assert.deepEqual(h.recorded, [], name);
          assert.equal(h.window.listeners.length, 0, name);
          assert.equal(h.stops(), 1, name);
          await settle();
          assert.equal(h.unsubscribed().length, 3, name);
        }
      });

  test('the desktop\'s events: a recorded combination and live modifiers', async () => {
    const h = recorderHarness();
    h.start();
    await settle();
    h.handlers.get(SHORTCUT_MODIFIERS)!(['alt']);
    h.handlers.get(SHORTCUT_RECORDED)!(['alt', 'f4']);
    assert.deepEqual(h.live[0], ['alt']);
    assert.deepEqual(h.recorded, [['alt', 'f4']]);
    assert.equal(h.window.listeners.length, 0);
    // An event of an ended recording changes nothing.
    h.handlers.get(SHORTCUT_RECORDED)!(['x']);
    assert.equal(h.recorded.length, 1);
  });

  test('a subscription that completes after the recording ended is cancelled at once', async () => {
    const h = recorderHarness();
    h.start();
    h.recorder.stop();
    await settle();
    await settle();
    assert.equal(h.unsubscribed().length, 3);
  });
});
