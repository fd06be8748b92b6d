// The USB help dialog's logic: what the frame hands it, where it opens, when each footer button
// may be pressed, the component rows, the tick that follows the cable, the elapsed seconds, and
// the frame's openers of the USB help and the driver guide.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {createDesktopController} from '../src/desktop';
import type {SetupCheck, StartupPreflightStatus, UsbConnectionStatus} from '../src/records';
import {initialInterfaceState, type InterfaceState} from '../src/state';
import {componentRows, ElapsedClock, followConnection, footerButtons, mayLeaveSetup, openingState, pinText, progressMarks, usbHelpStatus, type UsbHelpOwn, type UsbHelpStatus} from '../src/usbHelp/usbHelpModel';
import {controllerDeps, EventLog, FakeDesktop, FakeTimers, MemoryStorage, QUIET_FRAME_READS, settle} from './fakes';

function check(id: string, state: SetupCheck['state'], detail = ''): SetupCheck {
  return {id, label: id, detail, state, required: false};
}

function preflight(checks: SetupCheck[]): StartupPreflightStatus {
  return {
    developmentMode: false,
    platform: 'windows',
    servicesStarted: true,
    canStart: true,
    checks
  };
}

function usb(change: Partial<UsbConnectionStatus> = {}): UsbConnectionStatus {
  return {
    iosBackendAvailable: true,
    iosDevices: 0,
    iosActiveConnections: 0,
    iosLastError: null,
    androidActiveConnections: 0,
    androidLastError: null,
    ...change,
  };
}

function frameState(change: Partial<InterfaceState>): InterfaceState {
  return {...initialInterfaceState(0), usbHelp: {atSetup: false}, ...change};
}

function status(change: Partial<UsbHelpStatus> = {}): UsbHelpStatus {
  return {...usbHelpStatus(frameState({})), ...change};
}

function own(change: Partial<UsbHelpOwn> = {}): UsbHelpOwn {
  return {phone: 'android', step: 0, setupDone: false, tested: false, ...change};
}

describe('what the frame hands the USB help', () => {
  test('phone type, start step and Apple USB support', () => {
    const cases: Array<[Partial<InterfaceState>, string, number, boolean]> = [
      [{}, 'android', 0, false],
      [{usbStatus: usb({iosDevices: 1}), usbHelp: {atSetup: true}}, 'ios', 1, false],
      [{usbStatus: usb({iosDevices: 1, androidActiveConnections: 1})}, 'android', 0, false],
      [{usbStatus: usb({iosActiveConnections: 1})}, 'android', 0, true],
      [
        {preflight: preflight([check('usb', 'ready', 'Apple Devices USB support is ready.')])},
        'android',
        0,
        true,
      ],
      [
        {
          preflight: preflight([check(
              'usb', 'needsAction',
              'For iPhone and iPad USB, install Apple Devices from Microsoft Store.')]),
        },
        'android',
        0,
        false,
      ],
    ];
    for (const [change, phone, step, apple] of cases) {
      const handed = usbHelpStatus(frameState(change));
      const opened = openingState(handed);
      assert.deepEqual(
          [opened.phone, opened.step, handed.appleUsbReady], [phone, step, apple],
          JSON.stringify(change));
    }
  });

  test('USB readiness counts no pending USB; errors fall back to the pairing error', () => {
    const ready = [check('usb', 'ready'), check('webcam', 'ready'), check('drivers', 'ready')];
    const pending = [check('usb', 'pending'), check('webcam', 'ready'), check('drivers', 'ready')];
    assert.equal(usbHelpStatus(frameState({preflight: preflight(ready)})).usbReady, true);
    assert.equal(usbHelpStatus(frameState({preflight: preflight(pending)})).usbReady, false);
    assert.equal(usbHelpStatus(frameState({})).usbReady, false);

    const base = frameState({});
    const pairingError = {...base.devicesView, pairingError: 'pairing failed', pairingBusy: true};
    const handed = usbHelpStatus({...base, devicesView: pairingError});
    assert.deepEqual([handed.error, handed.pairingBusy], ['pairing failed', true]);
    assert.equal(
        usbHelpStatus({...base, devicesView: pairingError, setupError: 'setup'}).error, 'setup');
    assert.equal(pinText('123456'), '123 456');
    assert.equal(pinText(null), null);
  });
});

describe('steps and footer', () => {
  test('leaving the set-up step', () => {
    const cases: Array<[Partial<UsbHelpStatus>, Partial<UsbHelpOwn>, boolean]> = [
      [{}, {}, false],
      [{usbReady: true}, {}, true],
      [{}, {setupDone: true}, true],
      [{usbReady: true, busy: true}, {setupDone: true}, false],
      // The iPhone path waits for Apple USB support only.
      [{usbReady: true}, {phone: 'ios'}, false],
      [{appleUsbReady: true}, {phone: 'ios'}, true],
      [{appleUsbReady: true, busy: true}, {phone: 'ios'}, false],
    ];
    for (const [handed, mine, may] of cases)
      assert.equal(
          mayLeaveSetup(status(handed), own({step: 1, ...mine})), may,
          JSON.stringify([handed, mine]));
  });

  test('footer labels and their enabling per step', () => {
    type Row = [Partial<UsbHelpStatus>, Partial<UsbHelpOwn>, string, boolean, string, boolean];
    const cases: Row[] = [
      [{}, {step: 0}, 'Close', false, 'Next: set up', false],
      [{busy: true}, {step: 0}, 'Close', true, 'Next: set up', true],
      [{}, {step: 1}, 'Back', false, 'Next: pair', true],
      [{usbReady: true}, {step: 1}, 'Back', false, 'Next: pair', false],
      [{}, {step: 2}, 'Back', false, 'Next: check', false],
      [{busy: true}, {step: 2}, 'Back', true, 'Next: check', true],
      [{}, {step: 3}, 'Back', false, 'Done', true],
      [{androidConnected: true}, {step: 3}, 'Back', false, 'Done', true],
      [{androidConnected: true}, {step: 3, tested: true}, 'Back', false, 'Done', false],
      [{androidConnected: true, busy: true}, {step: 3, tested: true}, 'Back', true, 'Done', true],
      // The tick counts for the connection of the chosen phone type only.
      [
        {androidConnected: true}, {step: 3, tested: true, phone: 'ios'}, 'Back', false, 'Done', true
      ],
      [{iosConnected: true}, {step: 3, tested: true, phone: 'ios'}, 'Back', false, 'Done', false],
    ];
    for (const [handed, mine, left, leftOff, right, rightOff] of cases) {
      const buttons = footerButtons(status(handed), own(mine));
      assert.deepEqual(
          [buttons.left.label, buttons.left.disabled, buttons.right.label, buttons.right.disabled],
          [left, leftOff, right, rightOff], JSON.stringify([handed, mine]));
    }
  });

  test('progress marks earlier steps complete', () => {
    assert.deepEqual(progressMarks(0), ['current', 'upcoming', 'upcoming', 'upcoming']);
    assert.deepEqual(progressMarks(2), ['complete', 'complete', 'current', 'upcoming']);
  });

  test('losing the connection clears the tick', () => {
    const ticked = own({step: 3, tested: true});
    assert.equal(followConnection(ticked, status({androidConnected: true})), ticked);
    assert.equal(followConnection(ticked, status({iosConnected: true})).tested, false);
    assert.equal(
        followConnection({...ticked, phone: 'ios'}, status({iosConnected: true})).tested, true);
  });
});

describe('component rows', () => {
  test('state text and the row buttons', () => {
    const checks =
        [check('usb', 'needsAction'), check('webcam', 'ready'), check('drivers', 'pending')];
    const rows = (handed: Partial<UsbHelpStatus>) =>
        componentRows(status(handed)).map((row) => [row.name, row.stateText, row.installLabel]);
    assert.deepEqual(rows({checks}), [
      ['Android USB driver', 'Needs setup', 'Install USB support'],
      ['Tessarix Camera', 'Ready', null],
      ['Controller driver', 'Connect your phone to check', null],
    ]);
    assert.deepEqual(rows({checks, busy: true}), [
      ['Android USB driver', 'Setting up…', 'Install USB support'],
      ['Tessarix Camera', 'Ready', null],
      ['Controller driver', 'Setting up…', null],
    ]);
    assert.deepEqual(rows({checks: [check('drivers', 'unavailable')]}), [
      ['Android USB driver', 'Checking…', null],
      ['Tessarix Camera', 'Checking…', null],
      ['Controller driver', 'Needs setup', 'Install controller'],
    ]);
  });
});

describe('elapsed seconds', () => {
  test('count whole seconds while busy and return to 0', async () => {
    const timers = new FakeTimers();
    const told: number[] = [];
    const clock = new ElapsedClock(timers, (seconds) => told.push(seconds));
    clock.follow(false);
    assert.deepEqual(told, []);
    await timers.advance(300);
    clock.follow(true);
    await timers.advance(3_400);
    clock.follow(true);
    assert.deepEqual(told, [0, 1, 2, 3]);
    clock.follow(false);
    assert.deepEqual(told, [0, 1, 2, 3, 0]);
    assert.equal(timers.pendingCount(), 0);
  });
});

describe('the frame opens its dialogs', () => {
  async function controller() {
    const storage = new MemoryStorage();
    storage.values.set('tessarix.onboarding-completed-v1', '1');
    const desktop = new FakeDesktop({
      ...QUIET_FRAME_READS,
      startup_preflight_status: () => preflight([check('installation', 'ready')]),
      second_screen_start_mode: () => 'mirror',
    });
    const made = createDesktopController(controllerDeps(desktop, storage, new EventLog()));
    made.start();
    await settle();
    return {made, desktop};
  }

  test('the first visit of Devices opens the USB help at its first step', async () => {
    const {made, desktop} = await controller();
    // The start mode was read once the preflight said Windows.
    assert.equal(made.store.get().secondScreen.startMode, 'mirror');
    assert.equal(desktop.count('second_screen_start_mode'), 1);
    made.actions.selectScreen('devices');
    await settle();
    assert.deepEqual(made.store.get().usbHelp, {atSetup: false});
    made.actions.closeUsbHelp();
    made.actions.openUsbHelp(true);
    assert.deepEqual(made.store.get().usbHelp, {atSetup: true});
    made.actions.closeUsbHelp();
    assert.equal(made.store.get().usbHelp, null);

    made.actions.openDriverGuide();
    assert.equal(made.store.get().driverGuideOpen, true);
    made.actions.secondScreen.closeDriverGuide();
    assert.equal(made.store.get().driverGuideOpen, false);
    made.dispose();
  });
});
