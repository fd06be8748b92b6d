// The camera panel's behaviour over time: the status holder's reads and the order of their
// replies, start, stop, cancel and apply through `configure_camera`, the wait for the phone with
// its time-out, camera events, and the webcam set-up actions with their busy callback.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {PHONE_DID_NOT_START} from '../src/camera/cameraModel';
import {CameraPanelModel} from '../src/camera/cameraPanelModel';
import {CameraStatusHolder, type CameraDeps} from '../src/camera/statusHolder';
import {SETTINGS_NOTICE, WebcamSetupModel} from '../src/camera/webcamSetupModel';
import type {CameraEvent, Device} from '../src/records';
import {fail, FakeDesktop, FakeTimers, settle} from './fakes';

const READY = {
  supported: true,
  bundled: true,
  available: true,
  status: 'ready',
  message: 'ok'
};
const MISSING = {
  supported: true,
  bundled: false,
  available: false,
  status: 'notBundled',
  message: 'Install it.'
};

const CAPTURE = {
  position: 'back',
  width: 1280,
  height: 720,
  fps: 30,
  screenSaver: false,
  lensId: 'wide',
  stabilizationPolicy: 'responsive',
  modes: [
    {
      position: 'back',
      width: 1280,
      height: 720,
      frameRates: [30, 60],
      lensId: 'wide',
      lensLabel: 'Wide'
    },
    {
      position: 'back',
      width: 640,
      height: 480,
      frameRates: [30],
      lensId: 'wide',
      lensLabel: 'Wide'
    },
  ],
};

function reply(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    isRunning: true,
    sourceActive: false,
    sourceDeviceId: null,
    sourceSettings: {},
    lastResolution: null,
    lastError: null,
    systemCamera: READY,
    ...extra,
  };
}

function phone(id: string, isConnected = true): Device {
  return {
    id,
    name: `Phone ${id}`,
    platform: 'android',
    pairedAt: '2026-01-01T00:00:00.000Z',
    isConnected
  };
}

// A command whose answer the test gives later, to put replies in any order.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return {promise, resolve, reject};
}

class Rig {
  timers = new FakeTimers();
  focusListeners = new Set<() => void>();
  statusReply: () => unknown = () => reply();
  configureReply: (args: Record<string, unknown>) => unknown = () => reply();
  desktop = new FakeDesktop({
    camera_status: () => this.statusReply(),
    configure_camera: (args) => this.configureReply(args),
  });
  deps: CameraDeps = {
    invoke: this.desktop.invoke,
    timers: this.timers,
    onWindowFocus:
        (listener) => {
          this.focusListeners.add(listener);
          return () => this.focusListeners.delete(listener);
        },
  };
  holder = new CameraStatusHolder(this.deps);
  panel = new CameraPanelModel(this.deps, this.holder);

  focus(): void {
    for (const listener of this.focusListeners) listener();
  }

  configureCalls(): Array<Record<string, unknown>> {
    return this.desktop.calls.filter((c) => c.name === 'configure_camera').map((c) => c.args);
  }
}

describe('status holder', () => {
  test('reads at once, every three seconds and on focus; stops when no longer shown', async () => {
    const rig = new Rig();
    rig.holder.follow(null);
    await settle();
    assert.equal(rig.desktop.count('camera_status'), 1);
    await rig.timers.advance(9_000);
    assert.equal(rig.desktop.count('camera_status'), 4);
    rig.focus();
    await settle();
    assert.equal(rig.desktop.count('camera_status'), 5);
    rig.holder.hide();
    rig.focus();
    await rig.timers.advance(9_000);
    assert.equal(rig.desktop.count('camera_status'), 5);
    assert.equal(rig.focusListeners.size, 0);
    assert.equal(rig.timers.pendingCount(), 0);
  });

  test('starts from the event\'s diagnostics; an overtaken reply is dropped', async () => {
    const rig = new Rig();
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let next = 0;
    rig.statusReply = () => answers[next++]!.promise;
    rig.holder.follow({active: false, diagnostics: reply({systemCamera: MISSING})});
    assert.equal(rig.holder.status?.systemCamera?.status, 'notBundled');
    rig.focus();  // a second read overtakes the first
    answers[1]!.resolve(reply({lastError: 'newer'}));
    await settle();
    answers[0]!.resolve(reply({lastError: 'older'}));
    await settle();
    assert.equal(rig.holder.status?.lastError, 'newer');
  });

  test('a camera event wins over a read in flight', async () => {
    const rig = new Rig();
    rig.holder.follow(null);
    await settle();
    const late = deferred<unknown>();
    rig.statusReply = () => late.promise;
    rig.focus();
    const event: CameraEvent = {active: true, diagnostics: reply({sourceActive: true})};
    assert.equal(rig.holder.follow(event), true);
    late.resolve(reply({sourceActive: false}));
    await settle();
    assert.equal(rig.holder.status?.sourceActive, true);
    // The same event again is no new arrival.
    assert.equal(rig.holder.follow(event), false);
  });

  test('a failed read shows its text until a read succeeds', async () => {
    const rig = new Rig();
    rig.statusReply = () => fail('camera receiver unavailable');
    rig.holder.follow(null);
    await settle();
    assert.equal(rig.holder.error, 'camera receiver unavailable');
    assert.equal(rig.holder.status, null);
    rig.statusReply = () => reply();
    await rig.timers.advance(3_000);
    const holder: CameraStatusHolder = rig.holder;
    assert.equal(holder.error, null);
    assert.equal(holder.status?.systemCamera?.available, true);
  });
});

describe('camera panel', () => {
  test('start waits for the phone; the event that says active ends the wait', async () => {
    const rig = new Rig();
    rig.panel.follow([phone('a')], null);
    await settle();
    assert.equal(rig.panel.view().selectedId, 'a');
    assert.equal(rig.panel.view().main.text, 'Start camera');
    const started = deferred<unknown>();
    rig.configureReply = () => started.promise;
    const pressed = rig.panel.pressMain();
    assert.equal(rig.panel.view().main.text, 'Please wait…');
    assert.equal(rig.panel.view().badge, 'Connecting…');
    started.resolve(reply());
    await pressed;
    assert.deepEqual(rig.configureCalls(), [{
                       deviceId: 'a',
                       active: true,
                       position: 'back',
                       lensId: null,
                       resolution: '720p',
                       fps: 30,
                       screenSaver: false,
                       stabilizationPolicy: null,
                       torch: false,
                       zoom: 1,
                     }]);
    let view = rig.panel.view();
    assert.equal(view.badge, 'Connecting…');
    assert.equal(view.main.text, 'Cancel');
    assert.equal(view.footer, 'Waiting for Phone a. Allow camera access on the device if asked.');

    rig.panel.follow([phone('a')], {
      type: 'camera.status',
      active: true,
      diagnostics:
          reply({sourceActive: true, sourceSettings: {a: CAPTURE}, lastResolution: [1280, 720]}),
    });
    view = rig.panel.view();
    assert.equal(view.badge, 'Live');
    assert.equal(view.main.text, 'Stop camera');
    assert.equal(
        view.footer,
        'Phone a is streaming · 1280 × 720. Choose Tessarix Camera in your video app.');
    // The phone's report became the controls.
    assert.deepEqual(view.controls, {
      position: 'back',
      lensId: 'wide',
      resolution: '1280x720',
      fps: 30,
      darken: false,
      stabilization: 'responsive'
    });
    assert.deepEqual(view.frameRates, [30, 60]);
    assert.equal(rig.timers.pendingTimeouts().length, 0, 'the time-out is cancelled');
  });

  test('apply sends the current choices without a wait; stop ends the stream', async () => {
    const rig = new Rig();
    rig.statusReply = () =>
        reply({sourceActive: true, sourceDeviceId: 'b', sourceSettings: {b: CAPTURE}});
    rig.panel.follow([phone('a'), phone('b')], null);
    await settle();
    assert.equal(rig.panel.view().selectedId, 'b', 'the streaming device is the selection');
    rig.panel.selectFrameRate(60);
    rig.configureReply = () =>
        reply({sourceActive: true, sourceDeviceId: 'b', sourceSettings: {b: CAPTURE}});
    const applied = rig.panel.applySettings();
    assert.equal(rig.panel.view().badge, 'Live');
    await applied;
    assert.equal(rig.panel.view().waiting, false);
    assert.deepEqual(rig.configureCalls()[0], {
      deviceId: 'b',
      active: true,
      position: 'back',
      lensId: 'wide',
      resolution: '1280x720',
      fps: 60,
      screenSaver: false,
      stabilizationPolicy: 'responsive',
      torch: false,
      zoom: 1,
    });
    // A poll that repeats the same report keeps the user's choice.
    await rig.timers.advance(3_000);
    assert.equal(rig.panel.view().controls.fps, 60);

    rig.configureReply = () => reply({sourceSettings: {b: CAPTURE}});
    await rig.panel.pressMain();
    assert.equal(rig.configureCalls()[1]!.active, false);
    assert.equal(rig.panel.view().badge, 'Standby');
  });

  test('a phone that never answers ends the wait after 18 seconds', async () => {
    const rig = new Rig();
    rig.panel.follow([phone('a')], null);
    await settle();
    await rig.panel.pressMain();
    assert.deepEqual(rig.timers.pendingTimeouts(), [18_000]);
    await rig.timers.advance(17_999);
    assert.equal(rig.panel.view().waiting, true);
    await rig.timers.advance(1);
    const view = rig.panel.view();
    assert.equal(view.waiting, false);
    assert.equal(view.error, PHONE_DID_NOT_START);
    assert.equal(view.badge, 'Standby');
  });

  test('a cancel stops the wait at once and sends a stop', async () => {
    const rig = new Rig();
    rig.panel.follow([phone('a')], null);
    await settle();
    await rig.panel.pressMain();
    await rig.panel.pressMain();
    assert.deepEqual(rig.configureCalls().map((args) => args.active), [true, false]);
    assert.equal(rig.panel.view().waiting, false);
    assert.equal(rig.timers.pendingTimeouts().length, 0);
  });

  test('camera events: an error shows its message or code; an active one clears it', async () => {
    const rig = new Rig();
    rig.panel.follow([phone('a')], null);
    await settle();
    await rig.panel.pressMain();
    const cases: Array<[CameraEvent, string | null]> = [
      [
        {active: false, error: 'camera_timeout', message: 'The phone did not start its camera.'},
        'The phone did not start its camera.'
      ],
      [{active: false, error: 'camera_denied'}, 'camera_denied'],
      [{active: true}, null],
    ];
    for (const [event, expected] of cases) {
      rig.panel.follow([phone('a')], event);
      assert.equal(rig.panel.view().waiting, false);
      assert.equal(rig.panel.view().error, expected, JSON.stringify(event));
    }
  });

  test('a refused request shows the desktop\'s text and leaves the choices', async () => {
    const rig = new Rig();
    rig.panel.follow([phone('a')], null);
    await settle();
    rig.panel.selectResolution('1080p');
    rig.configureReply = () => fail('Connect the selected phone or tablet before starting Camera');
    await rig.panel.pressMain();
    const view = rig.panel.view();
    assert.equal(view.error, 'Connect the selected phone or tablet before starting Camera');
    assert.equal(view.waiting, false);
    assert.equal(view.busy, false);
    assert.equal(view.controls.resolution, '1080p');
  });

  test('nothing is sent without a selection; two connected phones select none', async () => {
    const rig = new Rig();
    rig.panel.follow([phone('a'), phone('b')], null);
    await settle();
    assert.equal(rig.panel.view().selectedId, '');
    assert.equal(rig.panel.view().main.disabled, true);
    await rig.panel.request(true, false);
    assert.equal(rig.configureCalls().length, 0);
    rig.panel.selectDevice('b');
    assert.equal(rig.panel.view().main.disabled, false);
  });

  test(
      'the status\'s last error is shown when the panel has none; a live status ends a wait',
      async () => {
        const rig = new Rig();
        rig.panel.follow([phone('a')], null);
        await settle();
        await rig.panel.pressMain();
        rig.statusReply = () => reply({lastError: 'decoder failed'});
        await rig.timers.advance(3_000);
        assert.equal(rig.panel.view().waiting, false);
        assert.equal(rig.panel.view().error, 'decoder failed');
      });

  test('without a ready webcam the start stays disabled', async () => {
    const rig = new Rig();
    rig.statusReply = () => reply({systemCamera: MISSING});
    rig.panel.follow([phone('a')], null);
    await settle();
    const view = rig.panel.view();
    assert.equal(view.badge, 'Setup needed');
    assert.equal(view.main.disabled, true);
    assert.equal(view.footer, 'Finish webcam setup on this computer before starting.');
  });
});

describe('webcam set-up actions', () => {
  function setup(handlers: Record<string, () => unknown>, statusReply = () => reply()) {
    const rig = new Rig();
    rig.statusReply = statusReply;
    Object.assign(rig.desktop.handlers, handlers);
    const busy: boolean[] = [];
    const model = new WebcamSetupModel(
        rig.desktop.invoke, rig.holder, {guideOpen: false, onBusy: (value) => busy.push(value)});
    rig.holder.follow(null);
    return {rig, model, busy};
  }

  test(
      'settings opens the guide with its notice; a failure shows its text and opens the guide',
      async () => {
        const {model, busy} = setup({open_camera_settings: () => null});
        await model.run('settings');
        assert.deepEqual(model.view().notice, SETTINGS_NOTICE);
        assert.equal(model.view().guideOpen, true);
        assert.deepEqual(busy, [true, false]);

        const failing =
            setup({open_camera_settings: () => fail('could not open camera settings: no shell')});
        await failing.model.run('settings');
        assert.equal(failing.model.view().notice, null);
        assert.equal(failing.model.view().error, 'could not open camera settings: no shell');
        assert.equal(failing.model.view().guideOpen, true);
      });

  test('enable takes the reply as the held status', async () => {
    const {model} = setup(
        {activate_camera_extension: () => reply({systemCamera: READY})},
        () => reply({systemCamera: {...MISSING, status: 'readyToActivate', bundled: true}}));
    await settle();
    assert.equal(model.view().state.action, 'enable');
    await model.run('enable');
    assert.equal(model.view().state.title, 'Webcam enabled');
    assert.equal(model.view().busy, false);
  });

  test('check reads the status again; a failed read shows in the block', async () => {
    const {rig, model} = setup({});
    await settle();
    rig.statusReply = () => fail('status unavailable');
    await model.run('check');
    assert.equal(model.view().error, 'status unavailable');
    assert.equal(model.view().busy, false);
  });
});
