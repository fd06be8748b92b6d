// The Second Screen panel's logic: the session rows and their buttons, the badge and slot note,
// the start-mode texts, and the actions with their busy marks, errors and the driver guide.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import type {DisplaySession, StartupPreflightStatus} from '../src/records';
import {SecondScreenActions} from '../src/secondScreen/secondScreenActions';
import {badgeText, EXTENDED_NEEDS_DRIVER, mentionsDriver, modeButtons, sessionRow, slotsNote, startModeOfReply, startModeText} from '../src/secondScreen/secondScreenModel';
import {createStore, initialInterfaceState} from '../src/state';
import {fail, FakeDesktop, settle} from './fakes';

function session(
    id: string, state: Record<string, unknown> = {},
    extra: Partial<DisplaySession> = {}): DisplaySession {
  return {
    sessionId: id,
    deviceId: `device-${id}`,
    deviceName: 'Pixel 8',
    platform: 'android',
    state: {
      width: 1280,
      height: 800,
      framerate: 60,
      displayMode: 'extended',
      originX: 1920,
      originY: -40,
      canExtend: true,
      deviceModel: 'Pixel 8 Pro',
      ...state,
    },
    ...extra,
  };
}

describe('session rows', () => {
  test('name, size and placement by mode and what the desktop knows', () => {
    const cases: Array<[DisplaySession, string, string, string]> = [
      [session('a'), 'Pixel 8', '1280 × 800 · 60Hz · USB', 'Position 1920, -40 · android'],
      [
        session('b', {displayMode: 'mirror'}, {deviceName: '', platform: ''}),
        'Pixel 8 Pro',
        '1280 × 800 · 60Hz · USB',
        'Mirrors the main display · mobile',
      ],
      [
        session('c', {displayMode: 'primary', deviceModel: null, width: 2560, framerate: 120}, {
          deviceName: '',
          platform: null as unknown as string,
        }),
        'USB display',
        '2560 × 800 · 120Hz · USB',
        'Primary gaming display · mobile',
      ],
      // An entry from outside with no state at all still makes a row.
      [
        {sessionId: 'd', deviceId: '', deviceName: 'Tab', platform: 'ios', state: null},
        'Tab',
        '0 × 0 · 0Hz · USB',
        'Position 0, 0 · ios',
      ],
    ];
    for (const [entry, name, size, placement] of cases) {
      const row = sessionRow(entry);
      assert.deepEqual(
          [row.name, row.size, row.placement], [name, size, placement], entry.sessionId);
    }
    assert.equal(sessionRow(session('a')).groupLabel, 'Display mode for Pixel 8');
  });

  test('mode buttons: marks, the driver title and the session in flight', () => {
    const extended = sessionRow(session('a'));
    assert.deepEqual(modeButtons(extended, []), {
      extendedPressed: true,
      mirrorPressed: false,
      extendedDisabled: false,
      mirrorDisabled: false,
      stopDisabled: false,
      extendedTitle: null,
    });
    const primary = modeButtons(sessionRow(session('p', {displayMode: 'primary'})), []);
    assert.equal(primary.extendedPressed || primary.mirrorPressed, false);

    const noDriver =
        modeButtons(sessionRow(session('m', {displayMode: 'mirror', canExtend: false})), []);
    assert.equal(noDriver.mirrorPressed, true);
    assert.equal(noDriver.extendedDisabled, true);
    assert.equal(noDriver.mirrorDisabled, false);
    assert.equal(noDriver.extendedTitle, EXTENDED_NEEDS_DRIVER);

    // Only the session whose change runs waits.
    const busy = modeButtons(extended, ['other', 'a']);
    assert.deepEqual(
        [busy.extendedDisabled, busy.mirrorDisabled, busy.stopDisabled], [true, true, true]);
    const other = modeButtons(extended, ['other']);
    assert.deepEqual(
        [other.extendedDisabled, other.mirrorDisabled, other.stopDisabled], [false, false, false]);
  });

  test('badge and free display slots', () => {
    const cases: Array<[number, string, string]> = [
      [0, 'USB READY', 'USB only · 2 display slots available'],
      [1, '1 / 2 ACTIVE', 'USB only · 1 display slot available'],
      [2, '2 / 2 ACTIVE', 'USB only · 0 display slots available'],
      [3, '3 / 2 ACTIVE', 'USB only · 0 display slots available'],
    ];
    for (const [count, badge, note] of cases) {
      assert.equal(badgeText(count), badge);
      assert.equal(slotsNote(count), note);
    }
  });

  test('start mode: the reply and its text', () => {
    assert.equal(startModeOfReply('mirror'), 'mirror');
    for (const other of ['extended', 'Mirror', null, 3])
      assert.equal(startModeOfReply(other), 'extended');
    assert.equal(
        startModeText('extended'),
        'New sessions extend your desktop. Windows requires the separate experimental display driver. Changing this setting applies when you next start Second Screen.');
    assert.equal(
        startModeText('mirror'),
        'New sessions share your existing display. No display driver is needed. Changing this setting applies when you next start Second Screen.');
  });

  test('an error that mentions the driver offers the guide', () => {
    const cases: Array<[string | null, boolean]> = [
      [null, false],
      ['Second Screen session is no longer active', false],
      [
        'Extended and Primary modes require the Windows display driver. This session mirrors your current display without a driver. After driver setup, stop and reopen Second Screen.',
        true,
      ],
      ['DRIVER missing', true],
    ];
    for (const [error, offered] of cases)
      assert.equal(mentionsDriver(error), offered, String(error));
  });
});

const WINDOWS: StartupPreflightStatus = {
  developmentMode: false,
  platform: 'windows',
  servicesStarted: true,
  canStart: true,
  checks: [],
};

// A promise that the test settles by hand, to look at the state while a command runs.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((ok, no) => {
    resolve = ok;
    reject = no;
  });
  return {promise, resolve, reject};
}

function harness(handlers: ConstructorParameters<typeof FakeDesktop>[0]) {
  const desktop = new FakeDesktop(handlers);
  const store = createStore(initialInterfaceState(0));
  const actions = new SecondScreenActions({store, invoke: desktop.invoke});
  return {desktop, store, actions, view: () => store.get().secondScreen};
}

describe('second screen actions', () => {
  test('the start mode is read once, when the preflight first says Windows', async () => {
    const h = harness({second_screen_start_mode: () => 'mirror'});
    const stop = h.actions.start();
    h.store.update({preflight: {...WINDOWS, platform: 'linux'}});
    await settle();
    assert.equal(h.desktop.count('second_screen_start_mode'), 0);
    h.store.update({preflight: WINDOWS});
    h.store.update({preflight: {...WINDOWS, servicesStarted: false}});
    await settle();
    assert.equal(h.desktop.count('second_screen_start_mode'), 1);
    assert.equal(h.view().startMode, 'mirror');
    stop();

    const failing =
        harness({second_screen_start_mode: () => fail('Settings directory unavailable')});
    failing.store.update({preflight: WINDOWS});
    failing.actions.start();
    await settle();
    assert.equal(failing.desktop.count('second_screen_start_mode'), 1);
    assert.equal(failing.view().startMode, 'extended');
    assert.equal(failing.view().error, null);
  });

  test('a start-mode choice moves the mark only when stored', async () => {
    let refuse = false;
    const h = harness({
      set_second_screen_start_mode: () => (refuse ? fail('Choose Extended or Mirror.') : null),
    });
    await h.actions.chooseStartMode('mirror');
    assert.deepEqual(
        h.desktop.calls.at(-1), {name: 'set_second_screen_start_mode', args: {mode: 'mirror'}});
    assert.equal(h.view().startMode, 'mirror');
    refuse = true;
    await h.actions.chooseStartMode('extended');
    assert.equal(h.view().startMode, 'mirror');
    assert.equal(h.view().error, 'Choose Extended or Mirror.');
    refuse = false;
    await h.actions.chooseStartMode('extended');
    assert.equal(h.view().error, null);
  });

  test('mode change and stop: only that session waits, the reply replaces the list', async () => {
    const change = deferred<unknown>();
    const stopping = deferred<unknown>();
    const h = harness({
      configure_second_screen_mode: () => change.promise,
      stop_second_screen: () => stopping.promise,
    });
    h.store.update(
        {displaySessions: [session('a'), session('b')], secondScreen: {...h.view(), error: 'old'}});
    const changing = h.actions.chooseSessionMode('a', 'mirror');
    assert.deepEqual(h.view().pendingSessionIds, ['a']);
    assert.equal(h.view().error, null);
    // The other session can be stopped meanwhile.
    const stopped = h.actions.stop('b');
    assert.deepEqual(h.view().pendingSessionIds, ['a', 'b']);
    // A second press on a waiting session sends nothing.
    await h.actions.stop('b');
    assert.equal(h.desktop.count('stop_second_screen'), 1);

    stopping.resolve([session('a')]);
    await stopped;
    assert.deepEqual(h.view().pendingSessionIds, ['a']);
    assert.deepEqual(h.store.get().displaySessions.map((s) => s.sessionId), ['a']);

    change.resolve([session('a', {displayMode: 'mirror'})]);
    await changing;
    assert.deepEqual(h.view().pendingSessionIds, []);
    assert.equal(sessionRow(h.store.get().displaySessions[0]!).mode, 'mirror');
    assert.deepEqual(h.desktop.calls.map((c) => [c.name, c.args]), [
      ['configure_second_screen_mode', {sessionId: 'a', mode: 'mirror'}],
      ['stop_second_screen', {sessionId: 'b'}],
    ]);
  });

  test('a failed change shows the desktop text and keeps the list as reported', async () => {
    const driverText =
        'Extended and Primary modes require the Windows display driver. This session mirrors your current display without a driver. After driver setup, stop and reopen Second Screen.';
    const h = harness({
      configure_second_screen_mode: () => fail(driverText),
      stop_second_screen: () => fail('Second Screen session is no longer active'),
    });
    const sessions = [session('a', {displayMode: 'mirror'})];
    h.store.update({displaySessions: sessions});
    await h.actions.chooseSessionMode('a', 'extended');
    assert.equal(h.view().error, driverText);
    assert.deepEqual(h.view().pendingSessionIds, []);
    assert.equal(h.store.get().displaySessions, sessions);
    await h.actions.stop('a');
    assert.equal(h.view().error, 'Second Screen session is no longer active');
  });

  test(
      'the driver guide: opening clears errors, Mirror stores the start mode and closes',
      async () => {
        const saving = deferred<unknown>();
        const h = harness({set_second_screen_start_mode: () => saving.promise});
        h.store.update({
          displaySessions: [session('a')],
          secondScreen: {...h.view(), error: 'panel', guideError: 'guide'},
        });
        h.actions.openDriverGuide();
        assert.equal(h.store.get().driverGuideOpen, true);
        assert.deepEqual([h.view().error, h.view().guideError], [null, null]);

        const first = h.actions.useMirror();
        assert.equal(h.view().guideSaving, true);
        // Ignored while saving.
        await h.actions.useMirror();
        assert.equal(h.desktop.count('set_second_screen_start_mode'), 1);
        saving.resolve(null);
        await first;
        assert.deepEqual(
            h.desktop.calls[0], {name: 'set_second_screen_start_mode', args: {mode: 'mirror'}});
        assert.equal(h.view().startMode, 'mirror');
        assert.equal(h.view().guideSaving, false);
        assert.equal(h.store.get().driverGuideOpen, false);
        // Running sessions keep their mode.
        assert.equal(sessionRow(h.store.get().displaySessions[0]!).mode, 'extended');
      });

  test('a failed Mirror keeps the guide open with its own error', async () => {
    const h = harness({set_second_screen_start_mode: () => fail('Settings directory unavailable')});
    h.actions.openDriverGuide();
    await h.actions.useMirror();
    assert.equal(h.store.get().driverGuideOpen, true);
    assert.equal(h.view().guideError, 'Settings directory unavailable');
    assert.equal(h.view().error, null);
    assert.equal(h.view().startMode, 'extended');
    assert.equal(h.view().guideSaving, false);
    h.actions.closeDriverGuide();
    assert.equal(h.store.get().driverGuideOpen, false);
  });
});
