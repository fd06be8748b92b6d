// The desktop session: start-up reads, socket life and reconnects, incoming messages, asset URLs.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {assetUrl} from '../src/endpoint';
import {desktopMessageEffect} from '../src/messages';

import type {StateSnapshot} from '../src/records';
import {DesktopSession} from '../src/session';
import {createStore, initialInterfaceState, type InterfaceState} from '../src/state';
import {EventLog, FakeDesktop, FakeSockets, FakeTimers, LOCAL_ENDPOINT, fail, settle} from './fakes';

const CAMERA_REPLY = {
  sourceActive: true,
  sourceDeviceId: 'phone-1',
  systemCamera: {status: 'ready'}
};

function desktopCommands(): FakeDesktop {
  return new FakeDesktop({
    pairing_security_code: () => 'ABCD1234EF56',
    server_endpoint: () => LOCAL_ENDPOINT,
    pairing_status: () => null,
    second_screen_status: () => [],
    camera_status: () => CAMERA_REPLY,
  });
}

function harness(desktop = desktopCommands()) {
  const store = createStore(initialInterfaceState(0));
  const timers = new FakeTimers();
  const sockets = new FakeSockets();
  const events = new EventLog();
  let analyticsStarts = 0;
  const session = new DesktopSession({
    store,
    invoke: desktop.invoke,
    openSocket: sockets.open,
    timers,
    trackEvent: events.trackEvent,
    startPageAnalytics: () => analyticsStarts++,
    log: events.log,
    devToken: 'dev-token-for-tests',
  });
  return {store, timers, sockets, events, session, desktop, analyticsStarts: () => analyticsStarts};
}

async function started(h = harness()) {
  await h.session.start();
  return h;
}

describe('desktop session start', () => {
  test('reads the desktop in order, then connects with the URL-encoded desktop token', async () => {
    const h = await started();
    assert.deepEqual(h.desktop.names(), [
      'pairing_security_code',
      'server_endpoint',
      'pairing_status',
      'second_screen_status',
      'camera_status',
    ]);
    assert.ok(h.desktop.calls.every((call) => Object.keys(call.args).length === 0));
    assert.equal(h.analyticsStarts(), 1);
    const state = h.store.get();
    assert.equal(state.securityCode, 'ABCD1234EF56');
    assert.deepEqual(state.endpoint, LOCAL_ENDPOINT);
    assert.deepEqual(
        state.cameraEvent, {active: true, sourceDeviceId: 'phone-1', diagnostics: CAMERA_REPLY});
    assert.deepEqual(
        h.sockets.opened.map((socket) => socket.url),
        ['ws://127.0.0.1:4177/ws?token=desk%20token%2F1'],
    );
  });

  test(
      'failed reads keep their values and the session still connects, on the fallback endpoint',
      async () => {
        const h = harness(
            new FakeDesktop({
              pairing_security_code: () => fail('no certificate'),
              server_endpoint: () => fail('desktop shell unavailable'),
              pairing_status: () => fail('busy'),
              second_screen_status: () => fail('busy'),
              camera_status: () => fail('busy'),
            }),
        );
        h.store.update({
          displaySessions:
              [{sessionId: 's', deviceId: 'd', deviceName: 'n', platform: 'ios', state: {}}]
        });
        await h.session.start();
        const state = h.store.get();
        assert.equal(state.securityCode, null);
        assert.equal(state.pairingSession, null);
        assert.equal(state.displaySessions.length, 1);
        assert.equal(state.cameraEvent, null);
        assert.equal(state.endpoint?.baseUrl, 'http://localhost:4177');
        assert.equal(h.sockets.last().url, 'ws://localhost:4177/ws?token=dev-token-for-tests');
      });

  test(
      'an end during the start drops the second-screen and camera replies and opens no socket',
      async () => {
        const h = harness();
        let releaseScreen: (sessions: unknown) => void = () => {};
        h.desktop.handlers.second_screen_status = () =>
            new Promise((resolve) => (releaseScreen = resolve));
        const starting = h.session.start();
        await settle();
        h.session.end();
        releaseScreen([{sessionId: 'late'}]);
        await starting;
        assert.deepEqual(h.store.get().displaySessions, []);
        assert.equal(h.store.get().cameraEvent, null);
        assert.equal(h.sockets.opened.length, 0);
      });
});

describe('desktop session socket', () => {
  test('on open: connected, analytics event and the hello message', async () => {
    const h = await started();
    h.sockets.last().open();
    assert.equal(h.store.get().connected, true);
    assert.deepEqual(
        h.sockets.last().sentMessages(), [{type: 'client.hello', platform: 'desktop'}]);
    assert.deepEqual(h.events.events, [
      {
        name: 'tessarix_connection_changed',
        params: {result: 'connected', transport: 'local_service'}
      },
    ]);
  });

  test('reconnect delays double up to 5 s and start again at 250 ms after an open', async () => {
    const h = await started();
    const waits: number[] = [];
    const dropAndWait = async () => {
      h.sockets.last().close();
      waits.push(...h.timers.pendingTimeouts());
      await h.timers.advance(5_000);
    };
    for (let i = 0; i < 7; i++) await dropAndWait();
    assert.deepEqual(waits, [250, 500, 1_000, 2_000, 4_000, 5_000, 5_000]);
    assert.equal(h.sockets.opened.length, 8);

    h.sockets.last().open();
    waits.length = 0;
    await dropAndWait();
    await dropAndWait();
    assert.deepEqual(waits, [250, 500]);
    assert.equal(h.store.get().connected, false);
    assert.equal(
        h.events.events.filter((event) => event.params?.result === 'disconnected').length,
        9,
    );
  });

  test('a socket error closes the socket and the close schedules the reconnect', async () => {
    const h = await started();
    h.sockets.last().fail();
    assert.equal(h.sockets.last().closed, true);
    assert.deepEqual(h.timers.pendingTimeouts(), [250]);
  });

  test(
      'the reconnect keeps the start endpoint even after the state endpoint was refreshed',
      async () => {
        const h = await started();
        h.store.update({endpoint: {...LOCAL_ENDPOINT, wsUrl: 'ws://127.0.0.1:9999/ws'}});
        h.sockets.last().close();
        await h.timers.advance(250);
        assert.equal(h.sockets.last().url, 'ws://127.0.0.1:4177/ws?token=desk%20token%2F1');
      });

  test('the end closes the socket, cancels the reconnect and records nothing', async () => {
    const h = await started();
    h.sockets.last().open();
    h.session.end();
    assert.equal(h.sockets.last().closed, true);
    assert.equal(h.store.get().connected, false);
    assert.equal(h.timers.pendingCount(), 0);
    assert.equal(h.events.events.length, 1);

    const again = await started();
    again.sockets.last().close();
    again.session.end();
    await again.timers.advance(10_000);
    assert.equal(again.sockets.opened.length, 1);
  });

  test('a late close of an ended session\'s socket leaves the next session connected', async () => {
    const h = await started();
    const old = h.sockets.last();
    old.closesLate = true;
    old.open();
    h.session.end();
    await h.session.start();
    h.sockets.last().open();
    old.finishClose();
    assert.equal(h.store.get().connected, true);
    assert.equal(h.timers.pendingCount(), 0);
  });

  test('sendMediaCommand sends only while open but always records the event', async () => {
    const h = await started();
    h.session.sendMediaCommand('play_pause');
    assert.deepEqual(h.sockets.last().sent, []);
    assert.deepEqual(
        h.events.events, [{name: 'tessarix_media_control', params: {command: 'play_pause'}}]);

    h.sockets.last().open();
    h.session.sendMediaCommand('next');
    assert.deepEqual(
        h.sockets.last().sentMessages().at(-1), {type: 'media.control', command: 'next'});
    assert.deepEqual(
        h.events.events.at(-1), {name: 'tessarix_media_control', params: {command: 'next'}});
  });
});

describe('incoming messages', () => {
  const snapshot: StateSnapshot = {
    desktopPlatform: 'windows',
    devices: [{id: 'd1', name: 'Phone', platform: 'ios', pairedAt: '2026-12-01T00:00:00Z'}],
    music: {title: 'Song'},
    obs: {isConnected: false},
  };
  const withSnapshot = (): InterfaceState => ({...initialInterfaceState(0), snapshot});

  const cases: Array<{
    name: string; state: InterfaceState; message: unknown; change: Partial<InterfaceState>;
    reads?: boolean
  }> =
      [
        {
          name: 'a snapshot replaces the snapshot',
          state: withSnapshot(),
          message: {type: 'state.snapshot', state: {desktopPlatform: 'windows', devices: []}},
          change: {snapshot: {desktopPlatform: 'windows', devices: []}},
        },
        {
          name: 'a patch before any snapshot is dropped',
          state: initialInterfaceState(0),
          message: {type: 'state.patch', state: {obs: {isConnected: true}}},
          change: {},
        },
        {
          name: 'a patch replaces only its top-level keys',
          state: withSnapshot(),
          message: {type: 'state.patch', state: {obs: {isRecording: true}}},
          change: {snapshot: {...snapshot, obs: {isRecording: true}}},
        },
        {
          name: 'a pairing with a blank name is a "Mobile device"',
          state: withSnapshot(),
          message: {type: 'pairing.success', device: {name: '   ', platform: ' android '}},
          change: {pairingNotice: {name: 'Mobile device', platform: 'android'}},
        },
        {
          name: 'a pairing without a device',
          state: withSnapshot(),
          message: {type: 'pairing.success'},
          change: {pairingNotice: {name: 'Mobile device', platform: 'mobile'}},
        },
        {
          name: 'a pairing keeps the trimmed name',
          state: withSnapshot(),
          message: {type: 'pairing.success', device: {name: ' Ada’s iPhone ', platform: 'ios'}},
          change: {pairingNotice: {name: 'Ada’s iPhone', platform: 'ios'}},
        },
        {
          name: 'a deck action error shows its message',
          state: withSnapshot(),
          message:
              {type: 'error', code: 'deck_action_failed', message: 'Hotkey could not be pressed'},
          change: {deckError: 'Hotkey could not be pressed'},
        },
        {
          name: 'a deck action error with an empty message',
          state: withSnapshot(),
          message: {type: 'error', code: 'deck_action_failed', message: ''},
          change: {deckError: 'A deck action failed.'},
        },
        {
          name: 'other error codes are ignored',
          state: withSnapshot(),
          message: {type: 'error', code: 'bad_message', message: 'nope'},
          change: {},
        },
        {
          name: 'a display status with sessions replaces them',
          state: withSnapshot(),
          message: {type: 'display.status', sessions: [{sessionId: 's1'}]},
          change: {displaySessions: [{sessionId: 's1'}] as InterfaceState['displaySessions']},
        },
        {
          name: 'a display status without sessions asks for the list',
          state: withSnapshot(),
          message: {type: 'display.status', active: false},
          change: {},
          reads: true,
        },
        {
          name: 'a desktop-only camera status becomes the camera event',
          state: withSnapshot(),
          message: {type: 'camera.status', desktopOnly: true, active: true},
          change: {cameraEvent: {type: 'camera.status', desktopOnly: true, active: true}},
        },
        {
          name: 'a phone\'s own camera status is ignored',
          state: withSnapshot(),
          message: {type: 'camera.status', active: true},
          change: {},
        },
        {
          name: 'unknown types are ignored',
          state: withSnapshot(),
          message: {type: 'media.lyrics'},
          change: {}
        },
        {
          name: 'a JSON value that is no object is ignored',
          state: withSnapshot(),
          message: 42,
          change: {}
        },
      ];

  for (const {name, state, message, change, reads = false} of cases) {
    test(name, () => {
      assert.deepEqual(
          desktopMessageEffect(state, message), {change, readSecondScreenStatus: reads});
    });
  }

  test('a patch\'s deck goes by the deck filter; the rest of the patch counts either way', () => {
    const state = {
      ...initialInterfaceState(0),
      snapshot: {...snapshot, profiles: [], activeProfileId: 'shown'},
    };
    const asked: unknown[] = [];
    const refuse = (deck: unknown) => {
      asked.push(deck);
      return false;
    };
    const profiles = [{id: 'p', name: 'P', activePageId: 'a', pages: []}];
    assert.deepEqual(
        desktopMessageEffect(
            state, {type: 'state.patch', state: {profiles, activeProfileId: 'p', music: {}}},
            refuse),
        {change: {snapshot: {...state.snapshot, music: {}}}, readSecondScreenStatus: false});
    // A page choice from a phone carries no activeProfileId: its deck is the shown profile's.
    assert.deepEqual(
        desktopMessageEffect(state, {type: 'state.patch', state: {profiles}}, refuse),
        {change: {}, readSecondScreenStatus: false});
    assert.deepEqual(
        asked, [{profiles, activeProfileId: 'p'}, {profiles, activeProfileId: 'shown'}]);
    assert.deepEqual(
        desktopMessageEffect(state, {type: 'state.patch', state: {profiles}}, () => true),
        {change: {snapshot: {...state.snapshot, profiles}}, readSecondScreenStatus: false});
  });

  test(
      'the session reads second_screen_status, ignores binary frames and logs unreadable texts',
      async () => {
        const h = await started();
        const socket = h.sockets.last();
        socket.open();
        h.desktop.handlers.second_screen_status = () => [{sessionId: 'fresh'}];
        socket.receiveJson({type: 'display.status'});
        await settle();
        assert.deepEqual(h.store.get().displaySessions, [{sessionId: 'fresh'}]);

        socket.receive(new ArrayBuffer(4));
        socket.receive('{not json');
        socket.receiveJson({type: 'state.snapshot', state: 'no object'});
        assert.deepEqual(
            h.events.lines.map((line) => line.text),
            ['Invalid desktop service message', 'Invalid desktop service message'],
        );
        socket.receiveJson({type: 'state.snapshot', state: snapshot});
        assert.deepEqual(h.store.get().snapshot, snapshot);
      });
});

describe('assetUrl', () => {
  test('encodes the asset id and the token as URL components', () => {
    assert.equal(
        assetUrl(LOCAL_ENDPOINT, 'my icon/1.png'),
        'http://127.0.0.1:4177/assets/my%20icon%2F1.png?token=desk%20token%2F1',
    );
    assert.equal(assetUrl(null, 'app-icon-0.png'), null);
  });
});
