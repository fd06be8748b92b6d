// The OBS connection dialog's logic: the arguments of a save, the stored password kept unless
// removed on purpose, the message and its timer, the guide platform on each opening, the texts.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {LOAD_FAILED_LOG, ObsDialogModel, PASSWORD_PLACEHOLDER, SAVE_FAILED_MESSAGE, saveArguments, SAVED_MESSAGE} from '../src/obs/obsDialogModel';
import {obsStatusLine, obsStatusTag, obsStatusTitle, PLATFORM_GUIDES, runsText, saveMessageIsError} from '../src/obs/obsGuide';

import type {ObsState, StateSnapshot} from '../src/records';
import {EventLog, fail, FakeDesktop, FakeTimers, settle} from './fakes';

const WINDOWS: StateSnapshot = {
  desktopPlatform: 'windows'
};

function harness(handlers: ConstructorParameters<typeof FakeDesktop>[0] = {}) {
  const desktop = new FakeDesktop({
    get_obs_config: () => ({host: '127.0.0.1', port: 4455, hasPassword: false}),
    save_obs_config: () => null,
    ...handlers,
  });
  const timers = new FakeTimers();
  const events = new EventLog();
  const model = new ObsDialogModel(
      {invoke: desktop.invoke, timers, log: events.log, detectPlatform: () => 'macos'});
  const open = async (snapshot: StateSnapshot|null = WINDOWS) => {
    model.follow({obsOpen: true, snapshot});
    await settle();
  };
  const close = () => model.follow({obsOpen: false, snapshot: WINDOWS});
  const saves = () =>
      desktop.calls.filter((call) => call.name === 'save_obs_config').map((call) => call.args);
  return {desktop, timers, events, model, open, close, saves};
}

describe('OBS dialog save', () => {
  test('arguments: defaults for empty fields, a kept or removed password', () => {
    const cases: Array<[string, string, string, boolean, object]> = [
      ['', '', '', false, {host: '127.0.0.1', port: 4455, password: null, keepPassword: true}],
      [
        '  studio.local ', '4460', 'pw', false,
        {host: 'studio.local', port: 4460, password: 'pw', keepPassword: false}
      ],
      [
        'h', 'abc', ' spaced ', false,
        {host: 'h', port: 4455, password: ' spaced ', keepPassword: false}
      ],
      ['h', '4455', '', true, {host: 'h', port: 4455, password: null, keepPassword: false}],
      ['h', '4455', 'typed', true, {host: 'h', port: 4455, password: null, keepPassword: false}],
    ];
    for (const [host, port, password, remove, expected] of cases)
      assert.deepEqual(
          saveArguments({host, port, password}, remove), expected, `${host}|${port}|${password}`);
  });

  test(
      'opening reads host, port and the stored mark; re-saving untouched keeps the password',
      async () => {
        const h =
            harness({get_obs_config: () => ({host: 'obs.lan', port: 4460, hasPassword: true})});
        await h.open();
        assert.deepEqual(h.desktop.names(), ['get_obs_config']);
        assert.equal(h.model.form.host, 'obs.lan');
        assert.equal(h.model.form.port, '4460');
        assert.equal(h.model.form.password, '');
        assert.equal(h.model.form.passwordStored, true);

        h.model.setHost('obs2.lan');
        await h.model.save();
        assert.deepEqual(
            h.saves().at(-1), {host: 'obs2.lan', port: 4460, password: null, keepPassword: true});
        assert.equal(h.model.form.passwordStored, true);

        h.model.setPassword('typed');
        await h.model.removeStoredPassword();
        assert.deepEqual(
            h.saves().at(-1), {host: 'obs2.lan', port: 4460, password: null, keepPassword: false});
        assert.equal(h.model.form.passwordStored, false);
        assert.equal(h.model.form.password, '');

        h.model.setPassword('new one');
        await h.model.save();
        assert.equal(h.saves().at(-1)?.['password'], 'new one');
        assert.equal(h.model.form.passwordStored, true);
      });

  test(
      'an empty or zero reply keeps the fields; a failed read is logged and changes nothing',
      async () => {
        const h = harness({get_obs_config: () => ({host: '', port: 0, hasPassword: false})});
        h.model.setHost('mine');
        h.model.setPassword('typed earlier');
        await h.open();
        assert.deepEqual(
            [h.model.form.host, h.model.form.port, h.model.form.password],
            ['mine', '4455', 'typed earlier']);
        h.close();
        h.desktop.handlers['get_obs_config'] = () => fail('no config');
        await h.open();
        assert.equal(h.model.form.host, 'mine');
        assert.equal(h.events.lines[0]?.text, LOAD_FAILED_LOG);
      });

  test('"Saved! Connecting..." goes after 3 s even across a close and an opening', async () => {
    const h = harness();
    await h.open();
    await h.model.save();
    assert.equal(h.model.form.message, SAVED_MESSAGE);
    await h.timers.advance(1_000);
    h.close();
    await h.open();
    await h.timers.advance(1_999);
    assert.equal(h.model.form.message, SAVED_MESSAGE);
    await h.timers.advance(1);
    assert.equal(h.model.form.message, null);
  });

  test(
      'a second save restarts the message timer rather than cutting the new message short',
      async () => {
        const h = harness();
        await h.model.save();
        await h.timers.advance(2_500);
        await h.model.save();
        await h.timers.advance(1_000);
        assert.equal(h.model.form.message, SAVED_MESSAGE);
        assert.equal(h.timers.pendingCount(), 1);
        await h.timers.advance(2_000);
        assert.equal(h.model.form.message, null);
      });

  test(
      'saving: busy while the call runs, one call at a time, the failure text or a fixed one',
      async () => {
        let finish: (value: unknown) => void = () => {};
        const h = harness({save_obs_config: () => new Promise((resolve) => (finish = resolve))});
        const saving = h.model.save();
        await settle();
        assert.equal(h.model.form.saving, true);
        void h.model.save();
        assert.equal(h.saves().length, 1);
        finish(null);
        await saving;
        assert.equal(h.model.form.saving, false);

        for (const [thrown, shown] of [
                 ['Failed to determine config directory', 'Failed to determine config directory'],
                 ['', SAVE_FAILED_MESSAGE],
        ]) {
          h.desktop.handlers['save_obs_config'] = () => fail(thrown!);
          await h.model.save();
          assert.equal(h.model.form.message, shown);
          assert.equal(h.model.form.saving, false);
          assert.equal(saveMessageIsError(h.model.form.message!), true);
        }
        assert.equal(saveMessageIsError(SAVED_MESSAGE), false);
      });
});

describe('OBS dialog guide and status', () => {
  test(
      'each opening resets the guide platform; without a desktop platform it is detected',
      async () => {
        const h = harness();
        await h.open();
        assert.equal(h.model.form.guidePlatform, 'windows');
        h.model.chooseGuidePlatform('linux');
        assert.equal(h.model.form.guidePlatform, 'linux');
        // The frame's later updates while open leave the user's choice alone.
        h.model.follow({obsOpen: true, snapshot: WINDOWS});
        assert.equal(h.model.form.guidePlatform, 'linux');
        h.close();
        await h.open();
        assert.equal(h.model.form.guidePlatform, 'windows');
        h.close();
        await h.open(null);
        assert.equal(h.model.form.guidePlatform, 'macos');
        assert.equal(h.desktop.count('get_obs_config'), 3);
      });

  test('status tag, title and line', () => {
    const cases: Array<[ObsState | undefined, string, string]> = [
      [
        undefined, 'OFFLINE',
        'Tessarix automatically connects to OBS Studio when WebSocket server is enabled on port 4455.'
      ],
      [
        {isConnected: true, isRecording: true, isStreaming: true, currentScene: 'Game'},
        'RECORDING', 'Connected via local WebSocket on 127.0.0.1:4455. Active scene: "Game".'
      ],
      [
        {isConnected: true, isStreaming: true}, 'STREAMING',
        'Connected via local WebSocket on 127.0.0.1:4455. Ready to receive deck actions.'
      ],
      [
        {isConnected: true}, 'READY',
        'Connected via local WebSocket on 127.0.0.1:4455. Ready to receive deck actions.'
      ],
    ];
    for (const [obs, tag, line] of cases) {
      assert.equal(obsStatusTag(obs), tag);
      assert.equal(obsStatusLine(obs, '127.0.0.1', ''), line);
    }
    assert.equal(obsStatusTitle({isConnected: true}), 'OBS Studio Connected');
    assert.equal(obsStatusTitle(undefined), 'OBS Studio Disconnected');
    assert.equal(obsStatusLine(undefined, 'x', '4460').endsWith('port 4460.'), true);
  });

  test('the three guides differ where they should', () => {
    const linux = PLATFORM_GUIDES.linux;
    assert.equal(linux.menuHeading, 'Where to Find Menu on Linux');
    assert.equal(linux.menu.titleBar, 'OBS Studio (Linux)');
    assert.equal(PLATFORM_GUIDES.windows.menu.titleBar, 'OBS 30.x (64-bit, windows)');
    assert.equal(PLATFORM_GUIDES.macos.menu.titleBar, null);
    assert.deepEqual(
        PLATFORM_GUIDES.macos.menu.strip.slice(0, 3), ['\uF8FF', 'OBS Studio', 'File']);
    assert.equal(
        runsText(PLATFORM_GUIDES.windows.steps[2]!.text),
        'Check "Enable WebSocket server" and confirm Server Port is 4455. Enter your OBS ' +
            'WebSocket password if authentication is enabled, then click Apply.');
    assert.equal(
        runsText(PLATFORM_GUIDES.windows.tips[0]!.text),
        ' When enabling WebSocket server for the first time, Windows Firewall may prompt. ' +
            'Check "Private networks" and click "Allow access".');
    assert.deepEqual(
        linux.tips.map((tip) => tip.title),
        ['WebSocket Availability:', 'Keep the Connection Local:']);
    assert.equal(PASSWORD_PLACEHOLDER, 'Leave blank if authentication disabled');
  });
});
