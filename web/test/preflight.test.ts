// Onboarding and the preflight overlay: the storage rule, when the overlay shows and the page
// starts the services, each row's tag, mark and buttons, the overlay's actions, and which
// first-visit guide the frame opens.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {createDesktopController} from '../src/desktop';
import {wrappedFocusIndex} from '../src/preflight/focusTrap';
import {PreflightActions} from '../src/preflight/actions';
import {checkActions, checkStateMark, checkTag, continueButton, onboardingCompletedAtStart, overlayVisible, preflightBlocks, recordOnboarding, shouldStartServices, summaryText, usbSupportReady} from '../src/preflight/onboarding';
import type {SetupCheck, StartupPreflightStatus} from '../src/records';
import {createStore, initialInterfaceState} from '../src/state';
import {controllerDeps, EventLog, FakeDesktop, MemoryStorage, fail, offlineAnalytics, QUIET_FRAME_READS, settle} from './fakes';

function check(id: string, state: SetupCheck['state'], required = false, detail = ''): SetupCheck {
  return {id, label: id, detail, state, required};
}

// The seven rows Windows reports, as on a computer without the optional components.
function windowsChecks(change: Record<string, SetupCheck['state']> = {}): SetupCheck[] {
  const rows: Array<[string, SetupCheck['state'], boolean]> = [
    ['installation', 'ready', true],
    ['input', 'ready', true],
    ['network', 'needsAction', false],
    ['usb', 'pending', false],
    ['drivers', 'needsAction', false],
    ['webcam', 'needsAction', false],
    ['connections', 'pending', true],
  ];
  return rows.map(([id, state, required]) => check(id, change[id] ?? state, required));
}

function status(change: Record<string, SetupCheck['state']> = {}, servicesStarted = false):
    StartupPreflightStatus {
  return {
    developmentMode: false,
    platform: 'windows',
    servicesStarted,
    canStart: true,
    checks: windowsChecks(change),
  };
}

describe('onboarding in local storage', () => {
  test('any of the three keys holding "1" counts as done', () => {
    const cases: Array<[Record<string, string>, boolean]> = [
      [{}, false],
      [{'tessarix.onboarding-completed-v1': '1'}, true],
      [{'tessarix.windows-preflight-complete-v1': '1'}, true],
      [{'tessarix.screen-capture-skipped': '1'}, true],
      [{'tessarix.onboarding-completed-v1': 'true'}, false],
    ];
    for (const [values, done] of cases) {
      const storage = new MemoryStorage();
      for (const [key, value] of Object.entries(values)) storage.values.set(key, value);
      assert.equal(onboardingCompletedAtStart(storage), done, JSON.stringify(values));
    }
    const broken = new MemoryStorage();
    broken.failing = true;
    assert.equal(onboardingCompletedAtStart(broken), false);
    assert.equal(onboardingCompletedAtStart(null), false);
  });

  test('completing writes both keys on Windows, one elsewhere, and survives broken storage', () => {
    const windows = new MemoryStorage();
    recordOnboarding(windows, 'windows');
    assert.deepEqual([...windows.values], [
      ['tessarix.onboarding-completed-v1', '1'],
      ['tessarix.windows-preflight-complete-v1', '1'],
    ]);
    const linux = new MemoryStorage();
    recordOnboarding(linux, 'linux');
    assert.deepEqual([...linux.values.keys()], ['tessarix.onboarding-completed-v1']);
    const broken = new MemoryStorage();
    broken.failing = true;
    assert.doesNotThrow(() => recordOnboarding(broken, 'windows'));
  });
});

describe('when the overlay shows and the services start', () => {
  const base = {
    preflightManualOpen: false,
    limitedFeaturesAccepted: false,
    onboardingCompleted: false,
  };
  const blocked = {...status(), checks: [check('installation', 'needsAction', true)]};

  test('overlayVisible', () => {
    const cases: Array<[string, Partial<typeof base>, StartupPreflightStatus | null, boolean]> = [
      ['first run before any status', {}, null, true],
      ['first run with a status', {}, status(), true],
      ['onboarded, nothing blocks', {onboardingCompleted: true}, status(), false],
      ['onboarded, a required check fails', {onboardingCompleted: true}, blocked, true],
      ['opened by hand', {onboardingCompleted: true, preflightManualOpen: true}, status(), true],
      [
        'continued in this page, optional checks failing', {limitedFeaturesAccepted: true},
        status(), false
      ],
      [
        'continued, but installation no longer ready', {limitedFeaturesAccepted: true}, blocked,
        true
      ],
    ];
    for (const [name, change, preflight, visible] of cases)
      assert.equal(overlayVisible({...base, ...change, preflight}), visible, name);
  });

  test('preflightBlocks ignores connections and optional checks', () => {
    assert.equal(preflightBlocks(null), false);
    assert.equal(preflightBlocks(status()), false);
    assert.equal(preflightBlocks({...status(), canStart: false}), true);
    assert.equal(preflightBlocks(status({input: 'pending'})), true);
  });

  test('shouldStartServices follows onboarding', () => {
    const state = {...initialInterfaceState(0), preflight: status(), onboardingCompleted: true};
    assert.equal(shouldStartServices(state, false), true);
    assert.equal(shouldStartServices(state, true), false);
    assert.equal(shouldStartServices({...state, onboardingCompleted: false}, false), false);
    assert.equal(shouldStartServices({...state, preflight: status({}, true)}, false), false);
    assert.equal(shouldStartServices({...state, preflight: blocked}, false), false);
    assert.equal(shouldStartServices({...state, preflight: null}, false), false);
  });

  test('usbSupportReady, with and without pending USB counting', () => {
    const ready = {usb: 'ready', webcam: 'ready', drivers: 'ready'} as const;
    assert.equal(usbSupportReady('windows', windowsChecks(ready), false), true);
    const pendingUsb = windowsChecks({...ready, usb: 'pending'});
    assert.equal(usbSupportReady('windows', pendingUsb, false), false);
    assert.equal(usbSupportReady('windows', pendingUsb, true), true);
    assert.equal(
        usbSupportReady('windows', windowsChecks({...ready, webcam: 'needsAction'}), true), false);
    assert.equal(usbSupportReady('windows', [check('usb', 'ready')], true), false);
    assert.equal(usbSupportReady('linux', windowsChecks(ready), true), false);
  });
});

describe('check rows', () => {
  test('tags and state marks', () => {
    assert.deepEqual(
        [
          check('connections', 'pending', true), check('screenCapture', 'pending'),
          check('network', 'ready'), check('usb', 'ready'), check('webcam', 'ready'),
          check('drivers', 'ready')
        ].map(checkTag),
        ['Required', 'Second Screen', 'LAN', 'USB', 'Optional', 'Optional']);
    assert.deepEqual(
        (['ready', 'pending', 'unavailable', 'needsAction'] as const).map(checkStateMark), [
          {mark: 'tick', name: 'Ready'},
          {mark: 'dot', name: 'Waiting'},
          {mark: 'warning', name: 'Unavailable'},
          {mark: 'warning', name: 'Needs attention'},
        ]);
  });

  test('the buttons of each row', () => {
    const labels = (row: SetupCheck) =>
        checkActions(row).map((action) => action.kind === 'notice' ? '(notice)' : action.label);
    const cases: Array<[SetupCheck, string[]]> = [
      [check('network', 'ready'), []],
      [check('network', 'needsAction'), ['Open Windows Security', 'Retry checks']],
      [
        check(
            'usb', 'pending', false,
            'For iPhone and iPad USB, install Apple Devices from Microsoft Store.'),
        [
          'Finish Windows setup', '(notice)', 'Get Apple Devices (Store)', 'USB Setup Guide',
          'Retry checks'
        ],
      ],
      [
        check('usb', 'needsAction', false, 'Apple Devices USB support is ready.'),
        ['Finish Windows setup', '(notice)', 'USB Setup Guide', 'Retry checks'],
      ],
      [check('webcam', 'needsAction'), ['Finish Windows setup', '(notice)']],
      [
        check(
            'drivers', 'needsAction', false,
            'Controller driver missing. Select Finish Windows setup to install ViGEmBus automatically.'),
        ['Set up Controller', 'Driver Setup Guide', 'Retry checks'],
      ],
      [
        check('drivers', 'needsAction', false, 'PawnIO optional'),
        ['Driver Setup Guide', 'Retry checks']
      ],
      [check('screenCapture', 'pending'), ['Retry checks']],
      [check('connections', 'pending', true), []],
      [check('input', 'unavailable', true), ['Retry checks']],
    ];
    for (const [row, expected] of cases)
      assert.deepEqual(labels(row), expected, `${row.id} ${row.state} ${row.detail}`);
    const usbSteps =
        checkActions(check('usb', 'needsAction'))
            .flatMap(
                (action) =>
                    action.kind === 'button' && action.run === 'usbHelp' ? [action.atSetup] : []);
    assert.deepEqual(usbSteps, [true, false]);
  });

  test('summary line and the continue button', () => {
    assert.equal(
        summaryText(status({installation: 'needsAction'})),
        'Install Tessarix first so permissions and setup stay attached to the app.');
    assert.equal(
        summaryText(status({input: 'needsAction'})),
        'You can continue with media and deck controls. Keyboard and pointer input needs attention.');
    assert.equal(
        summaryText(status({network: 'ready'})),
        'Core controls and local-network access are ready. Optional USB and feature drivers can be added later.');
    assert.equal(
        summaryText(status()),
        'Core controls are ready. Finish now to use Tessarix with available transports, or repair LAN access first.');
    assert.deepEqual(
        continueButton(status(), false, false), {label: 'Finish Windows Setup', disabled: false});
    assert.deepEqual(
        continueButton(status(), false, true), {label: 'Save & Continue', disabled: false});
    assert.deepEqual(continueButton(status(), true, true), {label: 'Starting...', disabled: true});
    assert.deepEqual(
        continueButton(status({installation: 'pending'}), false, false),
        {label: 'Finish Windows Setup', disabled: true});
  });
});

function overlayHarness(handlers: FakeDesktop['handlers'] = {}) {
  const store = createStore({...initialInterfaceState(0), preflight: status()});
  const desktop = new FakeDesktop(handlers);
  const storage = new MemoryStorage();
  const events = new EventLog();
  const actions = new PreflightActions({
    store,
    invoke: desktop.invoke,
    storage,
    log: events.log,
    setAnalyticsEnabled: offlineAnalytics(storage).setAnalyticsEnabled,
  });
  return {store, desktop, storage, events, actions};
}

describe('the overlay actions', () => {
  test('Continue starts the services, records onboarding and the analytics choice', async () => {
    const h =
        overlayHarness({start_companion_services: () => status({connections: 'ready'}, true)});
    h.actions.setAnalyticsConsent(false);
    h.store.update({preflightManualOpen: true});
    await h.actions.finishOnboarding();
    const state = h.store.get();
    assert.equal(state.servicesStarted, true);
    assert.equal(state.onboardingCompleted, true);
    assert.equal(state.limitedFeaturesAccepted, true);
    assert.equal(state.preflightManualOpen, false);
    assert.equal(state.setupBusy, false);
    assert.equal(overlayVisible(state), false);
    assert.deepEqual(Object.fromEntries(h.storage.values), {
      'tessarix.analytics.enabled': 'false',
      'tessarix.onboarding-completed-v1': '1',
      'tessarix.windows-preflight-complete-v1': '1',
    });
    // A later read in which a check regresses keeps the overlay hidden in this page.
    assert.equal(overlayVisible({...state, preflight: status({usb: 'needsAction'}, true)}), false);
  });

  test('a failed Continue keeps the overlay and stores nothing of onboarding', async () => {
    const h = overlayHarness({start_companion_services: () => fail('did not start')});
    await h.actions.finishOnboarding();
    assert.equal(h.store.get().setupError, 'Tessarix could not start its connection services.');
    assert.equal(h.store.get().onboardingCompleted, false);
    assert.equal(overlayVisible(h.store.get()), true);
    assert.equal(h.storage.values.has('tessarix.onboarding-completed-v1'), false);
  });

  test('outside the desktop window Continue completes onboarding all the same', async () => {
    const h = overlayHarness({start_companion_services: () => fail('desktop shell unavailable')});
    await h.actions.finishOnboarding();
    assert.equal(h.store.get().servicesStarted, true);
    assert.equal(h.store.get().onboardingCompleted, true);
  });

  test('Continue does nothing while busy or before installation is ready', async () => {
    const h = overlayHarness({start_companion_services: () => status({}, true)});
    h.store.update({setupBusy: true});
    await h.actions.finishOnboarding();
    h.store.update({setupBusy: false, preflight: status({installation: 'pending'})});
    await h.actions.finishOnboarding();
    assert.equal(h.desktop.count('start_companion_services'), 0);
  });

  test('the set-up run answers whether the components are ready', async () => {
    const cases: Array<[string, FakeDesktop['handlers'], boolean, string | null, string | null]> = [
      [
        'pending USB with webcam and drivers ready counts',
        {
          setup_windows_components: () => 'Windows setup finished.',
          startup_preflight_status: () =>
              status({usb: 'pending', webcam: 'ready', drivers: 'ready'}),
        },
        true,
        'Windows setup finished.',
        null,
      ],
      [
        'a component still missing',
        {
          setup_windows_components: () => 'Windows setup finished.',
          startup_preflight_status: () => status(),
        },
        false,
        null,
        'Setup has not finished preparing every component. Check the driver list below. Keep your phone connected and unlocked, then retry the component that still needs setup.',
      ],
      [
        'the elevation refused',
        {
          setup_windows_components: () =>
              fail('Windows approval was cancelled. Setup has not completed; you can retry.')
        },
        false,
        null,
        'Windows approval was cancelled. Setup has not completed; you can retry.',
      ],
    ];
    for (const [name, handlers, ready, notice, error] of cases) {
      const h = overlayHarness(handlers);
      const running = h.actions.runComponentSetup();
      assert.equal(h.store.get().setupRunning, true, name);
      assert.match(
          h.store.get().setupNotice ?? '', /^Setting up USB, webcam and controller\./, name);
      // Continue and a second run do nothing meanwhile.
      const second = h.actions.runComponentSetup();
      const proceed = h.actions.finishOnboarding();
      assert.equal(await second, false, name);
      await proceed;
      assert.equal(await running, ready, name);
      const state = h.store.get();
      assert.deepEqual(
          [state.setupNotice, state.setupError, state.setupBusy, state.setupRunning],
          [notice, error, false, false], name);
      assert.equal(h.desktop.count('start_companion_services'), 0, name);
    }
  });

  test('fixed failure texts of refresh, Windows Security and the store page', async () => {
    const h = overlayHarness({
      startup_preflight_status: () => fail('x'),
      open_windows_network_settings: () => fail('x'),
      open_apple_devices_store: () => fail('x'),
    });
    await h.actions.refreshChecks();
    assert.equal(h.store.get().setupError, 'Tessarix could not refresh the setup checks.');
    assert.equal(h.store.get().setupBusy, false);
    await h.actions.openWindowsSecurity();
    assert.equal(h.store.get().setupError, 'Tessarix could not open Windows Security.');
    await h.actions.openAppleDevicesStore();
    assert.match(
        h.store.get().setupError ?? '',
        /^Microsoft Store could not open\. Open Microsoft Store from Start/);
  });
});

describe('first-visit guides in the frame', () => {
  // A controller over a desktop whose services run, with the given stored values.
  async function frame(stored: Record<string, string>) {
    const storage = new MemoryStorage();
    for (const [key, value] of Object.entries(stored)) storage.values.set(key, value);
    const desktop = new FakeDesktop({
      ...QUIET_FRAME_READS,
      startup_preflight_status: () => status({}, true),
      start_companion_services: () => status({}, true),
    });
    const controller = createDesktopController(controllerDeps(desktop, storage, new EventLog()));
    controller.start();
    await settle();
    return {controller, storage};
  }
  const ONBOARDED = {'tessarix.onboarding-completed-v1': '1'};

  test(
      'Screen & Camera opens the feature set-up once; it waits for the first-run overlay',
      async () => {
        const first = await frame({});
        first.controller.actions.selectScreen('media');
        await settle();
        assert.equal(first.controller.store.get().featureSetupOpen, false);
        await first.controller.actions.preflight.finishOnboarding();
        await settle();
        assert.equal(first.controller.store.get().featureSetupOpen, true);
        first.controller.actions.closeFeatureSetup();
        first.controller.actions.selectScreen('deck');
        first.controller.actions.selectScreen('media');
        await settle();
        assert.equal(first.controller.store.get().featureSetupOpen, false);
        assert.equal(first.storage.values.get('tessarix.section-setup-v1.windows.media'), '1');
        first.controller.dispose();

        const later = await frame({...ONBOARDED, 'tessarix.section-setup-v1.windows.media': '1'});
        later.controller.actions.selectScreen('media');
        await settle();
        assert.equal(later.controller.store.get().featureSetupOpen, false);
        later.controller.dispose();
      });

  test('Devices opens the USB help once and claims its key', async () => {
    const first = await frame(ONBOARDED);
    first.controller.actions.selectScreen('devices');
    await settle();
    assert.deepEqual(first.controller.store.get().usbHelp, {atSetup: false});
    assert.equal(first.storage.values.get('tessarix.section-setup-v1.windows.devices'), '1');
    first.controller.actions.closeUsbHelp();
    first.controller.actions.selectScreen('deck');
    first.controller.actions.selectScreen('devices');
    await settle();
    assert.equal(first.controller.store.get().usbHelp, null);
    first.controller.dispose();
  });

  test('the manual overlay is an action of the frame', async () => {
    const {controller} = await frame(ONBOARDED);
    assert.equal(overlayVisible(controller.store.get()), false);
    controller.actions.openPreflight();
    assert.equal(overlayVisible(controller.store.get()), true);
    controller.actions.preflight.closeManual();
    assert.equal(overlayVisible(controller.store.get()), false);
    controller.dispose();
  });
});

describe('Tab inside a dialog', () => {
  test('only the ends wrap', () => {
    const cases: Array<[number, number, boolean, number | null]> = [
      [2, 3, false, 0],
      [0, 3, false, null],
      [0, 3, true, 2],
      [1, 3, true, null],
      [-1, 3, false, 0],
      [-1, 3, true, 2],
      [0, 0, false, null],
    ];
    for (const [current, count, backwards, target] of cases)
      assert.equal(
          wrappedFocusIndex(current, count, backwards), target,
          JSON.stringify([current, count, backwards]));
  });
});
