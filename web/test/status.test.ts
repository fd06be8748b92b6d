// The System & Media screen's texts from snapshots, and its transport buttons reaching the socket.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import type {Device, StateSnapshot} from '../src/records';
import {DesktopSession} from '../src/session';
import {createStore, initialInterfaceState} from '../src/state';
import {devicesChipLabel, liveBadge, metricTiles, nowPlaying, obsChipLabel, serviceChips, transportButtons} from '../src/status/statusText';
import {EventLog, FakeDesktop, FakeSockets, FakeTimers, LOCAL_ENDPOINT} from './fakes';

function devices(paired: number, connected: number): Device[] {
  const list: Device[] = [
    {id: 'desktop-dev', name: 'Desktop UI', platform: 'desktop', pairedAt: '', isConnected: true}
  ];
  for (let i = 0; i < paired; i++)
    list.push({
      id: `d${i}`,
      name: `Phone ${i}`,
      platform: 'ios',
      pairedAt: '',
      isConnected: i < connected
    });
  return list;
}

describe('System & Media texts', () => {
  test('before the first snapshot every value shows its placeholder', () => {
    const state = {snapshot: null, endpoint: null, connected: false};
    assert.deepEqual(nowPlaying(state), {
      source: 'system',
      title: 'No track',
      artist: 'Waiting for media session',
      artworkUrl: null,
      playing: false,
    });
    assert.equal(liveBadge(null), 'WAITING');
    assert.deepEqual(metricTiles(null).map((tile) => [tile.label, tile.value, tile.progress]), [
      ['CPU', '--', null],
      ['Memory', '--', null],
      ['CPU temp', '--', null],
      ['Network', '--', null],
    ]);
    assert.deepEqual(serviceChips(state).map((chip) => [chip.label, chip.active]), [
      ['Server', false],
      ['Media', false],
      ['0 devices', false],
      ['OBS', false],
    ]);
  });

  test('metric tiles: rounding, bars only for CPU and memory, a missing temperature', () => {
    const snapshot: StateSnapshot = {
      system: {
        cpuPercent: 12.5,
        memoryPercent: 140,
        networkRxBytesPerSec: 600_000,
        networkTxBytesPerSec: 500_000,
      },
    };
    assert.equal(liveBadge(snapshot), 'LIVE');
    assert.deepEqual(metricTiles(snapshot).map((tile) => [tile.label, tile.value, tile.progress]), [
      ['CPU', '13%', 12.5],
      ['Memory', '140%', 140],
      ['CPU temp', '--', null],
      ['Network', '1.1M/s', null],
    ]);
    const slow = metricTiles({
      system: {cpuTemperatureCelsius: 61.6, networkRxBytesPerSec: 9_000, networkTxBytesPerSec: 400},
    });
    assert.deepEqual(slow.slice(2).map((tile) => tile.value), ['62°', '9K/s']);
    // Only one direction known: no sum to show.
    assert.equal(metricTiles({system: {networkRxBytesPerSec: 9_000}})[3]?.value, '--');
  });

  test('the OBS chip', () => {
    const cases: Array<[StateSnapshot['obs'], string]> = [
      [undefined, 'OBS'],
      [{isConnected: false, isRecording: true, isStreaming: true}, 'OBS'],
      [{isConnected: true, isRecording: true, isStreaming: true}, 'OBS: Rec'],
      [{isConnected: true, isStreaming: true}, 'OBS: Live'],
      [{isConnected: true, currentScene: 'Scene'}, 'OBS: Ready'],
    ];
    for (const [obs, label] of cases) assert.equal(obsChipLabel(obs), label, JSON.stringify(obs));
  });

  test('the devices chip leaves out the desktop entry', () => {
    const cases: Array<[number, number, string, boolean]> = [
      [0, 0, '0 devices', false],
      [1, 0, '1 device', true],
      [3, 0, '3 devices', true],
      [3, 2, '2 connected', true],
      [1, 1, '1 connected', true],
    ];
    for (const [paired, connected, label, active] of cases) {
      const snapshot = {devices: devices(paired, connected)};
      assert.equal(devicesChipLabel(snapshot), label);
      assert.equal(serviceChips({snapshot, connected: true})[2]?.active, active, label);
    }
  });

  test('now playing with artwork, source and the pause button', () => {
    const snapshot: StateSnapshot = {
      music: {
        title: 'Blue in Green',
        artist: 'Miles Davis',
        isPlaying: true,
        isAvailable: true,
        source: 'spotify',
        artworkAssetId: 'art work/1.png',
      },
    };
    const view = nowPlaying({snapshot, endpoint: LOCAL_ENDPOINT});
    assert.equal(view.source, 'spotify');
    assert.equal(
        view.artworkUrl, 'http://127.0.0.1:4177/assets/art%20work%2F1.png?token=desk%20token%2F1');
    assert.equal(nowPlaying({snapshot, endpoint: null}).artworkUrl, null);
    assert.deepEqual(transportButtons(view.playing).map((b) => [b.name, b.tooltip, b.command]), [
      ['Previous track', 'Previous', 'previous'],
      ['Pause', 'Pause', 'play_pause'],
      ['Next track', 'Next', 'next'],
    ]);
    assert.deepEqual(
        serviceChips({snapshot, connected: true}).slice(0, 2).map((chip) => chip.active),
        [true, true]);
  });

  test('a play press with no media session still sends play_pause', async () => {
    const store = createStore(initialInterfaceState(0));
    const sockets = new FakeSockets();
    const events = new EventLog();
    const desktop = new FakeDesktop({
      pairing_security_code: () => 'CODE',
      server_endpoint: () => LOCAL_ENDPOINT,
      pairing_status: () => null,
      second_screen_status: () => [],
      camera_status: () => ({}),
    });
    const session = new DesktopSession({
      store,
      invoke: desktop.invoke,
      openSocket: sockets.open,
      timers: new FakeTimers(),
      trackEvent: events.trackEvent,
      startPageAnalytics: () => {},
      log: events.log,
      devToken: 'dev',
    });
    await session.start();
    sockets.last().open();
    sockets.last().receiveJson({type: 'state.snapshot', state: {music: {isAvailable: false}}});
    const view = nowPlaying(store.get());
    assert.equal(view.title, 'No track');
    const play = transportButtons(view.playing)[1]!;
    assert.equal(play.name, 'Play');
    session.sendMediaCommand(play.command);
    assert.deepEqual(
        sockets.last().sentMessages().at(-1), {type: 'media.control', command: 'play_pause'});
    session.end();
  });
});
