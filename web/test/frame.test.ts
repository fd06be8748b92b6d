// What the header and footer say, and the first-visit set-up claim of a section.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {connectionPillText, devicesTabMark, footerDeviceStatus, obsBadge} from '../src/frameText';

import type {Device, ObsState, StateSnapshot, UsbConnectionStatus} from '../src/records';
import {claimSectionSetup, mayClaimSectionSetup, sectionGuideToOpen, sectionSetupKey} from '../src/sectionSetup';
import {initialInterfaceState} from '../src/state';
import {MemoryStorage} from './fakes';

const DESKTOP_ENTRY: Device = {
  id: 'desktop-dev',
  name: 'Desktop UI',
  platform: 'desktop',
  pairedAt: '',
  isConnected: true
};

function phones(paired: number, connected: number): StateSnapshot {
  const devices: Device[] = [DESKTOP_ENTRY];
  for (let i = 0; i < paired; i++) {
    devices.push({
      id: `d${i}`,
      name: `Phone ${i}`,
      platform: 'android',
      pairedAt: '',
      isConnected: i < connected
    });
  }
  return {desktopPlatform: 'windows', devices};
}

const USB_ACTIVE: UsbConnectionStatus = {
  iosBackendAvailable: true,
  iosDevices: 1,
  iosActiveConnections: 1,
  iosLastError: null,
  androidActiveConnections: 0,
  androidLastError: null,
};

describe('header texts', () => {
  test('the connection pill', () => {
    assert.equal(connectionPillText({connected: false, snapshot: phones(0, 0)}), 'CONNECTING');
    assert.equal(connectionPillText({connected: true, snapshot: null}), 'SERVER ONLINE');
    assert.equal(connectionPillText({connected: true, snapshot: phones(0, 0)}), 'PC ONLINE');
  });

  test(
      'the Devices tab counts connected devices, else paired ones, never the desktop entry', () => {
        assert.deepEqual(
            devicesTabMark(phones(2, 1)),
            {kind: 'connected', text: '1', tooltip: '1 device connected'});
        assert.deepEqual(
            devicesTabMark(phones(3, 2)),
            {kind: 'connected', text: '2', tooltip: '2 devices connected'});
        assert.deepEqual(devicesTabMark(phones(3, 0)), {kind: 'paired', text: '3'});
        assert.deepEqual(devicesTabMark(phones(0, 0)), {kind: 'none'});
        assert.deepEqual(devicesTabMark(null), {kind: 'none'});
      });
});

describe('footer texts', () => {
  test('device status', () => {
    const cases: Array<[StateSnapshot | null, UsbConnectionStatus | null, string]> = [
      [phones(1, 1), null, '1 Device Connected'],
      [phones(4, 2), USB_ACTIVE, '2 Devices Connected'],
      [phones(3, 0), USB_ACTIVE, 'USB Device Connected'],
      [phones(3, 0), {...USB_ACTIVE, iosActiveConnections: 0}, '3 Trusted Devices'],
      [phones(1, 0), null, '1 Trusted Device'],
      [phones(0, 0), null, 'Ready to Pair'],
      [null, null, 'Ready to Pair'],
    ];
    for (const [snapshot, usb, text] of cases)
      assert.equal(footerDeviceStatus(snapshot, usb), text);
  });

  test('the OBS badge', () => {
    const cases: Array<[ObsState | undefined, ReturnType<typeof obsBadge>]> = [
      [
        undefined, {
          text: 'OBS',
          active: false,
          live: false,
          tooltip: 'OBS Studio Disconnected - Click for setup guide'
        }
      ],
      [
        {isConnected: true, currentScene: null},
        {
          text: 'OBS',
          active: true,
          live: false,
          tooltip: 'OBS Studio Connected - Click for setup guide'
        },
      ],
      [
        {isConnected: true, isStreaming: true, currentScene: 'Intro'},
        {
          text: '● LIVE',
          active: true,
          live: true,
          tooltip: 'OBS Studio Connected (Intro) - Click for setup guide'
        },
      ],
      [
        {isConnected: true, isStreaming: true, isRecording: true, currentScene: 'Main'},
        {
          text: '● REC',
          active: true,
          live: true,
          tooltip: 'OBS Studio Connected (Main) - Click for setup guide'
        },
      ],
    ];
    for (const [obs, badge] of cases) assert.deepEqual(obsBadge(obs), badge);
  });
});


describe('section set-up claim', () => {
  test('keys name the platform and the section', () => {
    assert.equal(
        sectionSetupKey('windows', 'devices'), 'tessarix.section-setup-v1.windows.devices');
    assert.equal(sectionSetupKey('windows', 'media'), 'tessarix.section-setup-v1.windows.media');
  });

  test(
      'the first claim of a section succeeds and is stored; a repeat, or a later page with the key, fails',
      () => {
        const storage = new MemoryStorage();
        const used = new Set<string>();
        assert.equal(claimSectionSetup('devices', 'windows', used, storage), true);
        assert.equal(storage.values.get('tessarix.section-setup-v1.windows.devices'), '1');
        assert.equal(claimSectionSetup('devices', 'windows', used, storage), false);
        assert.equal(claimSectionSetup('devices', 'windows', new Set(), storage), false);
        assert.equal(claimSectionSetup('media', 'windows', used, storage), true);
        assert.equal(claimSectionSetup('devices', 'linux', used, storage), true);
      });

  test('sections without a guide never claim', () => {
    for (const screen of ['deck', 'computers', 'status'] as const) {
      assert.equal(claimSectionSetup(screen, 'windows', new Set(), new MemoryStorage()), false);
    }
  });

  test('without working storage the guide is claimed once per page session', () => {
    const storage = new MemoryStorage();
    storage.failing = true;
    const used = new Set<string>();
    assert.equal(claimSectionSetup('media', 'windows', used, storage), true);
    assert.equal(claimSectionSetup('media', 'windows', used, storage), false);
    assert.equal(claimSectionSetup('media', 'windows', new Set(), null), true);
  });

  test('a claim waits for the platform and for every blocking dialog to close', () => {
    const known = {
      ...initialInterfaceState(0),
      preflight: {
        developmentMode: false,
        platform: 'windows' as const,
        servicesStarted: true,
        canStart: true,
        checks: []
      },
    };
    assert.equal(mayClaimSectionSetup(initialInterfaceState(0)), false);
    assert.equal(mayClaimSectionSetup(known), true);
    const blocking = [
      {preflightManualOpen: true},
      {settingsOpen: true},
      {usbHelp: {atSetup: false}},
      {featureSetupOpen: true},
      {driverGuideOpen: true},
    ];
    for (const open of blocking)
      assert.equal(mayClaimSectionSetup({...known, ...open}), false, JSON.stringify(open));
    assert.equal(mayClaimSectionSetup({...known, obsOpen: true}), true);
  });

  test('a first visit under the preflight overlay opens its guide once the overlay closes', () => {
    const storage = new MemoryStorage();
    const used = new Set<string>();
    const devices = {
      ...initialInterfaceState(0),
      currentScreen: 'devices' as const,
      preflight: {
        developmentMode: false,
        platform: 'windows' as const,
        servicesStarted: true,
        canStart: true,
        checks: [],
      },
    };
    assert.equal(sectionGuideToOpen({...devices, preflightManualOpen: true}, used, storage), null);
    assert.equal(storage.values.size, 0);
    assert.equal(sectionGuideToOpen(devices, used, storage), 'usbHelp');
    assert.equal(sectionGuideToOpen(devices, used, storage), null);
    assert.equal(
        sectionGuideToOpen({...devices, currentScreen: 'media'}, used, storage), 'featureSetup');
    assert.equal(sectionGuideToOpen({...devices, currentScreen: 'status'}, used, storage), null);
  });
});
