// The Devices screen's logic: the list's order, filter and search, the texts of rows, pairing and
// side column, and the actions with their busy flags and errors.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {connectedBadge, deviceDetailLine, deviceKind, filterCounts, noMatchText, orderDevices, visibleDevices, type DeviceFilter} from '../src/devices/deviceList';
import {CHECKS_BLOCK_ERROR, CLOSE_PAIRING_ERROR, createDevicesActions, OPEN_PAIRING_ERROR, PREPARE_FAILED_PREFIX, REMOVE_FAILED_ERROR, REMOVE_REFUSED_ERROR} from '../src/devices/devicesActions';
import {formatPin, formatSecurityCode, keyboardBadge, networkState, secondsLeft, usbSetupPanel, usbTransportText, SETUP_PENDING_TEXT, SETUP_READY_TEXT} from '../src/devices/pairingText';
import type {Device, PairingSession, SetupCheck, StartupPreflightStatus, UsbConnectionStatus} from '../src/records';
import {createStore, initialInterfaceState} from '../src/state';
import {EventLog, fail, FakeDesktop, FakeTimers, LOCAL_ENDPOINT} from './fakes';

const NOW = Date.parse('2026-06-01T12:00:00.000Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();

function device(name: string, extra: Partial<Device> = {}): Device {
  return {id: name, name, platform: 'android', pairedAt: '2026-01-01T00:00:00.000Z', ...extra};
}

const names = (devices: Device[]) => devices.map((d) => d.name);

describe('device list', () => {
  test('connected first, then most recently seen, then by name', () => {
    const list = [
      device('Zed', {lastSeenAt: ago(60_000)}),
      device('Old but online', {isConnected: true, lastSeenAt: ago(86_400_000 * 30)}),
      device('Never seen'),
      device('Bravo', {lastSeenAt: ago(120_000)}),
      device('Alpha', {lastSeenAt: ago(120_000)}),
      device('Also online', {isConnected: true, lastSeenAt: ago(1_000)}),
    ];
    assert.deepEqual(names(orderDevices(list)), [
      'Also online',
      'Old but online',
      'Zed',
      'Alpha',
      'Bravo',
      'Never seen',
    ]);
  });

  const list = [
    device('Pixel', {isConnected: true}),
    device('iPhone', {platform: 'ios'}),
    device('Galaxy Tab'),
    device('Study PC', {platform: 'computer'}),
  ];
  const cases: Array<[DeviceFilter, string, string[]]> = [
    ['all', '', ['Pixel', 'Galaxy Tab', 'iPhone', 'Study PC']],
    ['connected', '', ['Pixel']],
    ['ios', '', ['iPhone']],
    ['android', '', ['Pixel', 'Galaxy Tab']],
    ['all', '  TAB ', ['Galaxy Tab']],
    ['android', 'phone', []],
    ['all', 'pc', ['Study PC']],
  ];
  for (const [filter, search, expected] of cases) {
    test(`filter ${filter} with search "${search}"`, () => {
      assert.deepEqual(names(visibleDevices(list, filter, search)), expected);
    });
  }

  test('filter counts follow platform and connection', () => {
    assert.deepEqual(filterCounts(list), {all: 4, connected: 1, ios: 1, android: 2});
  });

  test('kind picture', () => {
    const kinds: Array<[Partial<Device>, string]> = [
      [{name: 'Study', platform: 'computer'}, 'monitor'],
      [{name: 'My iPad', platform: 'ios'}, 'tablet'],
      [{name: 'TABLET', platform: 'android'}, 'tablet'],
      [{name: 'Portable phone', platform: 'android'}, 'tablet'],
      [{name: 'Pixel', platform: 'android'}, 'phone'],
    ];
    for (const [fields, kind] of kinds)
      assert.equal(deviceKind(device(fields.name!, fields)), kind, fields.name);
  });

  test('row texts by connection type, confirmation and last seen', () => {
    const paired = ` · Paired ${new Date('2026-01-01T00:00:00.000Z').toLocaleDateString()}`;
    const rows: Array<[Partial<Device>, boolean, string, string]> = [
      [
        {isConnected: true, connectionType: 'cable'}, false, 'USB Connected',
        `Active now · High-speed USB session${paired}`
      ],
      [
        {isConnected: true, connectionType: 'both'}, false, 'USB + Wi-Fi',
        `Active now · USB + Wi-Fi multi-link${paired}`
      ],
      [{isConnected: true}, false, 'Connected', `Active now · Local Wi-Fi network${paired}`],
      [{lastSeenAt: ago(30_000)}, false, 'Connected', `Last seen: online now${paired}`],
      [{lastSeenAt: ago(5 * 60_000)}, false, 'Connected', `Last seen: 5m ago${paired}`],
      [{}, false, 'Connected', `Last seen: never connected${paired}`],
      [{isConnected: true}, true, 'Connected', 'Remove access from this device?'],
    ];
    for (const [fields, confirming, badge, line] of rows) {
      const d = device('D', fields);
      assert.equal(connectedBadge(d), badge);
      assert.equal(deviceDetailLine(d, confirming, NOW), line);
    }
  });

  test('no-match line quotes the search, empty or not', () => {
    assert.equal(noMatchText(''), 'No devices matching "".');
    assert.equal(noMatchText('ab'), 'No devices matching "ab".');
  });
});

const SESSION: PairingSession = {
  id: 's1',
  pin: '482913',
  desktopId: 'desk',
  desktopName: 'Session PC',
  pairUrl: 'http://192.168.1.20:4177/pair',
  expiresAt: new Date(NOW + 299_200).toISOString(),
};

function checks(states: Record<string, SetupCheck['state']>): StartupPreflightStatus {
  return {
    developmentMode: false,
    platform: 'windows',
    servicesStarted: true,
    canStart: true,
    checks: Object.entries(states).map(
        ([id, state]) => ({id, label: id, detail: '', state, required: false})),
  };
}

const USB: UsbConnectionStatus = {
  iosBackendAvailable: true,
  iosDevices: 0,
  iosActiveConnections: 0,
  iosLastError: null,
  androidActiveConnections: 0,
  androidLastError: null,
};

describe('pairing and side column texts', () => {
  test('countdown rounds up and never goes below zero', () => {
    assert.equal(secondsLeft(SESSION, NOW), 300);
    assert.equal(secondsLeft(SESSION, NOW + 299_000), 1);
    assert.equal(secondsLeft(SESSION, NOW + 400_000), 0);
  });

  test('PIN and security code grouping', () => {
    assert.equal(formatPin('482913'), '482 913');
    assert.equal(formatSecurityCode('ABCD1234EF56'), 'ABCD 1234 EF56');
  });

  test('USB & webcam setup panel: hidden with a cable session, text by the checks', () => {
    const state = {...initialInterfaceState(NOW), snapshot: {desktopPlatform: 'windows' as const}};
    assert.equal(usbSetupPanel(state, true), null);
    const ready =
        usbSetupPanel({...state, preflight: checks({usb: 'ready', webcam: 'ready'})}, false);
    assert.deepEqual(
        ready, {ready: true, text: SETUP_READY_TEXT, offerPairing: true, usbReady: true});
    const open = usbSetupPanel(
        {
          ...state,
          preflight: checks({usb: 'ready', webcam: 'needsAction'}),
          pairingSession: SESSION
        },
        false);
    assert.deepEqual(
        open, {ready: false, text: SETUP_PENDING_TEXT, offerPairing: false, usbReady: true});
  });

  test('USB transport text', () => {
    assert.match(
        usbTransportText({...USB, androidActiveConnections: 1}, true, null),
        /^A USB session is active/);
    assert.match(usbTransportText({...USB, iosDevices: 1}, false, null), /^iPhone detected/);
    assert.match(usbTransportText(USB, false, checks({usb: 'ready'})), /^USB setup is ready/);
    assert.match(usbTransportText(null, false, null), /^Connect and unlock your Android device/);
  });

  test('network badge', () => {
    const base = {connected: true, endpoint: LOCAL_ENDPOINT, preflight: checks({network: 'ready'})};
    const rows: Array<[typeof base, string]> = [
      [base, 'Available'],
      [{...base, preflight: checks({network: 'needsAction'})}, 'Needs attention'],
      [{...base, endpoint: {...LOCAL_ENDPOINT, lanAddresses: []}}, 'No LAN address'],
      [{...base, connected: false}, 'Waiting'],
    ];
    for (const [state, badge] of rows) assert.equal(networkState(state).badge, badge);
  });

  test('keyboard badge', () => {
    assert.equal(keyboardBadge({accessibility: null}), 'Needs attention');
    const granted =
        {supported: false, granted: true, requiresInstallation: false, inputBackend: 'native'};
    assert.equal(keyboardBadge({accessibility: granted}), 'Ready');
    assert.equal(
        keyboardBadge({accessibility: {...granted, inputBackend: 'virtualHid'}}), 'Virtual HID');
  });
});

function actionsHarness(handlers: ConstructorParameters<typeof FakeDesktop>[0]) {
  const timers = new FakeTimers();
  const store = createStore(initialInterfaceState(timers.now()));
  const desktop = new FakeDesktop(handlers);
  const events = new EventLog();
  const actions = createDevicesActions(
      {store, invoke: desktop.invoke, timers, trackEvent: events.trackEvent, log: events.log});
  return {timers, store, desktop, events, actions};
}

describe('devices actions', () => {
  test(
      'opening pairing clears the notice, takes the session and starts the clock full',
      async () => {
        const h = actionsHarness({start_pairing: () => SESSION});
        h.store.update({pairingNotice: {name: 'Old', platform: 'ios'}, now: 5});
        const running = h.actions.openPairing();
        assert.equal(h.store.get().devicesView.pairingBusy, true);
        assert.equal(h.store.get().pairingNotice, null);
        await running;
        const state = h.store.get();
        assert.deepEqual(state.pairingSession, SESSION);
        assert.equal(state.now, h.timers.now());
        assert.equal(state.devicesView.pairingBusy, false);
        assert.deepEqual(h.events.events, [
          {name: 'tessarix_pairing_result', params: {result: 'opened', transport: 'lan_or_usb'}}
        ]);
      });

  test('failed pairing calls keep the session and show their fixed texts', async () => {
    const h =
        actionsHarness({start_pairing: () => fail('down'), cancel_pairing: () => fail('down')});
    h.store.update({pairingSession: SESSION});
    await h.actions.openPairing();
    assert.equal(h.store.get().devicesView.pairingError, OPEN_PAIRING_ERROR);
    assert.deepEqual(h.store.get().pairingSession, SESSION);
    assert.equal(h.events.lines[0]?.text, 'Failed to open pairing');
    assert.equal(h.events.events[0]?.params?.result, 'failed');
    await h.actions.closePairing();
    assert.equal(h.store.get().devicesView.pairingError, CLOSE_PAIRING_ERROR);
    assert.deepEqual(h.store.get().pairingSession, SESSION);
    assert.equal(h.events.lines[1]?.text, 'Failed to close pairing');
  });

  test('closing pairing drops the session and the notice', async () => {
    const h = actionsHarness({cancel_pairing: () => null});
    h.store.update({pairingSession: SESSION, pairingNotice: {name: 'P', platform: 'ios'}});
    await h.actions.closePairing();
    assert.equal(h.store.get().pairingSession, null);
    assert.equal(h.store.get().pairingNotice, null);
  });

  const devices = [device('desktop-dev', {platform: 'desktop'}), device('Pixel'), device('Pad')];

  test(
      'a removal sends one request however often it is pressed, and drops the device', async () => {
        const h = actionsHarness({revoke_device: () => true});
        h.store.update({snapshot: {desktopPlatform: 'windows', devices}});
        h.actions.confirmRemoval('Pixel');
        const first = h.actions.removeDevice('Pixel');
        assert.equal(h.store.get().devicesView.removingId, 'Pixel');
        await h.actions.removeDevice('Pixel');
        await first;
        assert.equal(h.desktop.count('revoke_device'), 1);
        assert.deepEqual(h.desktop.calls[0]?.args, {deviceId: 'Pixel'});
        const state = h.store.get();
        assert.deepEqual(names(state.snapshot?.devices ?? []), ['desktop-dev', 'Pad']);
        assert.equal(state.devicesView.confirmingId, null);
        assert.equal(state.devicesView.removingId, null);
      });

  const refusals: Array<[string, () => unknown, string]> = [
    ['answered false', () => false, REMOVE_REFUSED_ERROR],
    ['failed', () => fail('revoke failed'), REMOVE_FAILED_ERROR],
  ];
  for (const [what, handler, text] of refusals) {
    test(`a removal that ${what} keeps the list and the confirmation`, async () => {
      const h = actionsHarness({revoke_device: handler});
      h.store.update({snapshot: {desktopPlatform: 'windows', devices}});
      h.actions.confirmRemoval('Pixel');
      await h.actions.removeDevice('Pixel');
      const view = h.store.get().devicesView;
      assert.equal(view.deviceError, text);
      assert.equal(view.confirmingId, 'Pixel');
      assert.equal(view.removingId, null);
      assert.equal(h.store.get().snapshot?.devices?.length, 3);
    });
  }

  test('starting a confirmation clears the device error; filters reset together', () => {
    const h = actionsHarness({});
    h.store.update({devicesView: {...h.store.get().devicesView, deviceError: 'x'}});
    h.actions.confirmRemoval('Pad');
    assert.equal(h.store.get().devicesView.deviceError, null);
    h.actions.setFilter('android');
    h.actions.setSearch('pix');
    h.actions.resetFilters();
    assert.equal(h.store.get().devicesView.filter, 'all');
    assert.equal(h.store.get().devicesView.search, '');
  });
});

describe('preparing the phone connection', () => {
  const stopped = {...checks({connections: 'pending'}), servicesStarted: false};
  const blocked = {
    ...stopped,
    checks: [{id: 'input', label: '', detail: '', state: 'needsAction' as const, required: true}]
  };
  const cases: Array<[string, Record<string, () => unknown>, string | null, string[]]> = [
    [
      'starts the services, then opens pairing', {
        startup_preflight_status: () => stopped,
        start_companion_services: () => checks({}),
        start_pairing: () => SESSION
      },
      null, ['startup_preflight_status', 'start_companion_services', 'start_pairing']
    ],
    [
      'stops at blocking checks', {startup_preflight_status: () => blocked}, CHECKS_BLOCK_ERROR,
      ['startup_preflight_status']
    ],
    [
      'stops when the start fails',
      {startup_preflight_status: () => stopped, start_companion_services: () => fail('no port')},
      `${PREPARE_FAILED_PREFIX}no port`, ['startup_preflight_status', 'start_companion_services']
    ],
  ];
  for (const [what, handlers, error, calls] of cases) {
    test(what, async () => {
      const h = actionsHarness(handlers);
      await h.actions.preparePhoneConnection();
      assert.deepEqual(h.desktop.names(), calls);
      assert.equal(h.store.get().devicesView.pairingError, error);
      assert.equal(h.store.get().pairingSession, error === null ? SESSION : null);
    });
  }

  test('with the services running it only opens pairing', async () => {
    const h = actionsHarness({start_pairing: () => SESSION});
    h.store.update({servicesStarted: true});
    await h.actions.preparePhoneConnection();
    assert.deepEqual(h.desktop.names(), ['start_pairing']);
  });
});
