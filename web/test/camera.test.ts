// The camera panel's rules: lens, resolution and frame-rate options from a phone's modes, the
// choice of a mode, the controls taken from the phone, the choice of device, and the texts of
// badge, footer, main button and webcam set-up.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {chooseDevice, chooseLens, chooseMode, chooseResolution, configureArguments, controlsFromReported, DEFAULT_CONTROLS, footerText, frameRateOptions, lensChoiceValue, lensOptions, mainButton, modesOfLens, resolutionOptions, settingsKey, stateBadge, webcamSetupState, type CameraControls, type PanelFacts} from '../src/camera/cameraModel';
import {readCameraStatus, type CameraCaptureMode, type CameraCaptureSettings, type CameraStatus} from '../src/camera/cameraRecords';
import type {Device} from '../src/records';

function mode(
    position: string, width: number, height: number, frameRates: number[],
    lens: {lensId?: string; lensLabel?: string} = {}): CameraCaptureMode {
  return {position, width, height, frameRates, ...lens};
}

const WIDE = {
  lensId: 'wide',
  lensLabel: 'Wide'
};
const ULTRA = {
  lensId: 'ultra',
  lensLabel: 'Ultra Wide'
};

// A phone with two rear lenses and a front camera without lens ids.
const PHONE_MODES: CameraCaptureMode[] = [
  mode('back', 640, 480, [30], WIDE),
  mode('back', 1280, 720, [24, 30, 60], WIDE),
  mode('back', 1920, 1080, [30], WIDE),
  mode('back', 3840, 2160, [], WIDE),
  mode('back', 1920, 1080, [24, 60], ULTRA),
  mode('back', 2560, 1440, [30], ULTRA),
  mode('front', 640, 480, [15, 30]),
  mode('front', 1280, 720, [30]),
];

function reported(extra: Partial<CameraCaptureSettings> = {}): CameraCaptureSettings {
  return {
    position: 'back',
    width: 1280,
    height: 720,
    fps: 30,
    screenSaver: false,
    modes: PHONE_MODES,
    lensId: 'wide',
    ...extra,
  };
}

function controls(extra: Partial<CameraControls> = {}): CameraControls {
  return {...DEFAULT_CONTROLS, ...extra};
}

function status(extra: Partial<CameraStatus> = {}): CameraStatus {
  return {
    sourceActive: false,
    sourceDeviceId: null,
    sourceSettings: {},
    lastResolution: null,
    lastError: null,
    systemCamera: {
      supported: true,
      bundled: true,
      available: true,
      status: 'ready',
      message: 'Tessarix Camera is available to camera applications.'
    },
    ...extra,
  };
}

function phone(id: string, isConnected: boolean, platform = 'android'): Device {
  return {id, name: `Phone ${id}`, platform, pairedAt: '2026-01-01T00:00:00.000Z', isConnected};
}

describe('lens options', () => {
  test('one option per lens in reported order, without modes that offer no frame rate', () => {
    const cases:
        Array<[string, CameraCaptureSettings | null, Array<[string, string, string | null]>]> = [
          [
            'nothing reported', null,
            [['back', 'Rear camera', null], ['front', 'Front camera', null]]
          ],
          [
            'lenses with ids and a front side without',
            reported(),
            [
              ['wide', 'Wide', 'wide'], ['ultra', 'Ultra Wide', 'ultra'],
              ['front', 'Front camera', null]
            ],
          ],
          [
            'a lens whose only mode has no rate is left out',
            reported({modes: [mode('back', 640, 480, [], ULTRA), mode('back', 640, 480, [30])]}),
            [['back', 'Rear camera', null]],
          ],
          [
            'no usable mode at all gives the two sides',
            reported({modes: [mode('back', 640, 480, [], WIDE)]}),
            [['back', 'Rear camera', null], ['front', 'Front camera', null]],
          ],
        ];
    for (const [name, settings, expected] of cases) {
      const options = lensOptions(settings).map((o) => [o.id, o.label, o.lensId]);
      assert.deepEqual(options, expected, name);
    }
  });

  test('a lens without an id stands for the first lens of its side', () => {
    const settings = reported();
    assert.deepEqual(
        modesOfLens(settings, 'back', null).map((m) => `${m.width}x${m.height}`),
        ['640x480', '1280x720', '1920x1080']);
    assert.deepEqual(
        modesOfLens(settings, 'back', 'ultra').map((m) => `${m.width}x${m.height}`),
        ['1920x1080', '2560x1440']);
    assert.deepEqual(modesOfLens(settings, 'front', null).length, 2);
    assert.deepEqual(modesOfLens(null, 'back', null), []);
    // The choice shows the chosen lens, else the first of the side, else the side itself.
    const options = lensOptions(settings);
    assert.equal(lensChoiceValue(options, controls({lensId: 'ultra'})), 'ultra');
    assert.equal(lensChoiceValue(options, controls({position: 'back'})), 'wide');
    assert.equal(lensChoiceValue(options, controls({position: 'front'})), 'front');
    assert.equal(lensChoiceValue(lensOptions(null), controls({position: 'front'})), 'front');
  });

  test('resolution and frame-rate options follow the current lens', () => {
    const wide = modesOfLens(reported(), 'back', 'wide');
    assert.deepEqual(resolutionOptions(wide), [
      {value: '640x480', text: '640 × 480'},
      {value: '1280x720', text: '1280 × 720'},
      {value: '1920x1080', text: '1920 × 1080'},
    ]);
    assert.deepEqual(resolutionOptions([]).map((o) => [o.value, o.text]), [
      ['480p', '640 × 480'],
      ['720p', '1280 × 720'],
      ['1080p', '1920 × 1080'],
    ]);
    assert.deepEqual(frameRateOptions(wide, '1280x720'), [24, 30, 60]);
    assert.deepEqual(frameRateOptions(wide, '720p'), [30]);
    assert.deepEqual(frameRateOptions([], '720p'), [30]);
  });
});

describe('choosing a mode', () => {
  test('the wanted size, else 1280 × 720, else the last; the wanted rate or the nearest', () => {
    const modes = [
      mode('back', 640, 480, [15, 30]), mode('back', 1280, 720, [24, 48]),
      mode('back', 1920, 1080, [30, 60])
    ];
    const noPreferred = [mode('back', 640, 480, [30]), mode('back', 1920, 1080, [25, 50])];
    const cases: Array<[CameraCaptureMode[], string, number, string, number]> = [
      [modes, '640x480', 30, '640x480', 30],
      [modes, '640x480', 24, '640x480', 30],
      [modes, '3840x2160', 30, '1280x720', 24],
      [modes, '1920x1080', 45, '1920x1080', 30],  // a tie goes to the earlier rate
      [modes, '1280x720', 60, '1280x720', 48],
      [noPreferred, '720p', 30, '1920x1080', 25],
      [noPreferred, '720p', 40, '1920x1080', 50],
      [[], '1080p', 60, '1080p', 60],
    ];
    for (const [list, resolution, fps, wantedResolution, wantedFps] of cases) {
      assert.deepEqual(
          chooseMode(list, resolution, fps), {resolution: wantedResolution, fps: wantedFps},
          `${resolution}@${fps}`);
    }
  });

  test('a lens that lacks the current size moves to its 1280 × 720 mode or its last', () => {
    const settings = reported();
    const ultra = lensOptions(settings).find((o) => o.id === 'ultra')!;
    const front = lensOptions(settings).find((o) => o.id === 'front')!;
    const wide = lensOptions(settings).find((o) => o.id === 'wide')!;
    assert.deepEqual(
        chooseLens(settings, controls({lensId: 'wide', resolution: '640x480'}), ultra),
        controls({position: 'back', lensId: 'ultra', resolution: '2560x1440', fps: 30}));
    assert.deepEqual(
        chooseLens(settings, controls({lensId: 'ultra', resolution: '2560x1440', fps: 30}), front),
        controls({position: 'front', lensId: null, resolution: '1280x720', fps: 30}));
    assert.deepEqual(
        chooseLens(settings, controls({lensId: 'ultra', resolution: '1920x1080', fps: 60}), wide),
        controls({position: 'back', lensId: 'wide', resolution: '1920x1080', fps: 30}));
    // Without reported modes a lens only changes the side; size and rate stay as wanted.
    assert.deepEqual(
        chooseLens(null, controls(), lensOptions(null)[1]!),
        controls({position: 'front', lensId: null}));
    // A resolution is chosen among the current lens's modes.
    assert.deepEqual(
        chooseResolution(settings, controls({lensId: 'wide', fps: 60}), '1920x1080'),
        controls({lensId: 'wide', resolution: '1920x1080', fps: 30}));
    assert.deepEqual(
        chooseResolution(null, controls({fps: 30}), '1080p'), controls({resolution: '1080p'}));
  });
});

describe('controls taken from the phone', () => {
  test('reported settings become the controls; none gives the defaults', () => {
    assert.deepEqual(
        controlsFromReported(reported({
          position: 'front',
          lensId: undefined,
          width: 640,
          height: 480,
          fps: 15,
          screenSaver: true,
          stabilizationPolicy: 'maximum'
        })),
        {
          position: 'front',
          lensId: null,
          resolution: '640x480',
          fps: 15,
          darken: true,
          stabilization: 'maximum'
        });
    assert.deepEqual(controlsFromReported(reported()).stabilization, 'responsive');
    assert.deepEqual(controlsFromReported(null), DEFAULT_CONTROLS);
    assert.deepEqual(DEFAULT_CONTROLS, {
      position: 'back',
      lensId: null,
      resolution: '720p',
      fps: 30,
      darken: false,
      stabilization: 'responsive'
    });
  });

  test('the key changes with the device and with what it reported, not with a re-read', () => {
    const first = settingsKey('a', reported());
    assert.equal(settingsKey('a', JSON.parse(JSON.stringify(reported()))), first);
    assert.notEqual(settingsKey('b', reported()), first);
    assert.notEqual(settingsKey('a', reported({fps: 60})), first);
    assert.equal(settingsKey('', null), 'null');
  });

  test('configure arguments carry stabilization only when the phone reports it', () => {
    const chosen = controls(
        {lensId: 'wide', resolution: '1280x720', fps: 60, darken: true, stabilization: 'maximum'});
    assert.deepEqual(
        configureArguments('dev', true, chosen, reported({stabilizationPolicy: 'responsive'})), {
          deviceId: 'dev',
          active: true,
          position: 'back',
          lensId: 'wide',
          resolution: '1280x720',
          fps: 60,
          screenSaver: true,
          stabilizationPolicy: 'maximum',
          torch: false,
          zoom: 1,
        });
    const plain = configureArguments('dev', false, controls(), null);
    assert.equal(plain.stabilizationPolicy, null);
    assert.equal(plain.lensId, null);
    assert.equal(plain.resolution, '720p');
  });
});

describe('choice of device', () => {
  test('the streaming device, else the selection, else a lone connected phone', () => {
    const one = [phone('a', true), phone('b', false)];
    const two = [phone('a', true), phone('b', true)];
    const cases: Array<[string, CameraStatus | null, Device[], string, string]> = [
      ['one connected picks itself', null, one, '', 'a'],
      ['two connected pick nothing', null, two, '', ''],
      ['none connected', null, [phone('a', false)], '', ''],
      ['a selection stays', null, one, 'b', 'b'],
      ['the streaming device wins', status({sourceDeviceId: 'b'}), two, 'a', 'b'],
      ['no source: the selection stays', status(), two, 'a', 'a'],
    ];
    for (const [name, held, phones, selected, expected] of cases) {
      assert.equal(chooseDevice(held, phones, selected), expected, name);
    }
  });
});

describe('webcam set-up state', () => {
  test('each state of the virtual camera', () => {
    const diagnostics = (state: string, message: string, available = false) => status({
      systemCamera:
          {supported: true, bundled: state !== 'notBundled', available, status: state, message}
    });
    const cases: Array<[string, CameraStatus | null, string, string, string | null, boolean]> = [
      [
        'no status yet', null, 'Checking webcam', 'Checking this computer’s camera setup…', null,
        false
      ],
      [
        'ready',
        diagnostics('ready', 'Tessarix Camera is available to camera applications.', true),
        'Webcam enabled',
        'Choose Tessarix Camera in your video app after starting the camera.',
        null,
        true,
      ],
      [
        'ready to activate',
        diagnostics('readyToActivate', 'Enable Tessarix Camera.'),
        'Set up your webcam',
        'Enable Tessarix Camera once to make your phone available in video apps.',
        'enable',
        false,
      ],
      [
        'missing, with the desktop\'s sentence',
        diagnostics('notBundled', 'Install the component.'),
        'Camera component missing',
        'Install the component.',
        null,
        false,
      ],
      [
        'missing, without one',
        diagnostics('notBundled', ''),
        'Camera component missing',
        'Install the complete Tessarix desktop app to enable its virtual webcam.',
        null,
        false,
      ],
      [
        'another state', diagnostics('starting', 'Wait.'), 'Checking webcam', 'Wait.', 'check',
        false
      ],
      [
        'a status without diagnostics', status({systemCamera: null}), 'Checking webcam', '',
        'check', false
      ],
    ];
    for (const [name, held, title, detail, action, ready] of cases) {
      assert.deepEqual(webcamSetupState(held), {title, detail, action, ready}, name);
    }
  });
});

describe('texts of the panel', () => {
  const connected = phone('a', true);
  const offline = phone('b', false);
  const facts = (extra: Partial<PanelFacts>): PanelFacts => ({
    live: false,
    waiting: false,
    busy: false,
    webcamReady: true,
    phones: [connected, offline],
    selected: connected,
    lastResolution: null,
    ...extra,
  });

  test('footer text by state', () => {
    const cases: Array<[string, Partial<PanelFacts>, string]> = [
      [
        'waiting', {waiting: true},
        'Waiting for Phone a. Allow camera access on the device if asked.'
      ],
      [
        'waiting, none named', {waiting: true, selected: null},
        'Waiting for your device. Allow camera access on the device if asked.'
      ],
      [
        'live with a size', {live: true, lastResolution: {width: 1280, height: 720}},
        'Phone a is streaming · 1280 × 720. Choose Tessarix Camera in your video app.'
      ],
      [
        'live without a size', {live: true, selected: null},
        'Your device is streaming. Choose Tessarix Camera in your video app.'
      ],
      [
        'webcam not ready', {webcamReady: false},
        'Finish webcam setup on this computer before starting.'
      ],
      [
        'no phones', {phones: [], selected: null},
        'Pair a phone or tablet in Devices to use its camera.'
      ],
      [
        'offline selection', {selected: offline},
        'Select a connected phone or tablet. Keep Tessarix open on that device.'
      ],
      [
        'nothing selected', {selected: null},
        'Select a connected phone or tablet. Keep Tessarix open on that device.'
      ],
      [
        'ready', {},
        'Your device will ask for camera access if needed. Keep Tessarix open while streaming.'
      ],
    ];
    for (const [name, extra, expected] of cases)
      assert.equal(footerText(facts(extra)), expected, name);
  });

  test('badge and main button by state', () => {
    const cases: Array<[string, Partial<PanelFacts>, string, string, string, boolean]> = [
      ['idle, ready', {}, 'Standby', 'start', 'Start camera', false],
      [
        'idle, webcam not ready', {webcamReady: false}, 'Setup needed', 'start', 'Start camera',
        true
      ],
      ['idle, device offline', {selected: offline}, 'Standby', 'start', 'Start camera', true],
      ['waiting', {waiting: true}, 'Connecting…', 'cancel', 'Cancel', false],
      [
        'waiting, webcam not ready', {waiting: true, webcamReady: false}, 'Connecting…', 'cancel',
        'Cancel', false
      ],
      ['live', {live: true}, 'Live', 'stop', 'Stop camera', false],
      ['live and busy', {live: true, busy: true}, 'Live', 'stop', 'Please wait…', true],
      ['busy starting', {waiting: true, busy: true}, 'Connecting…', 'cancel', 'Please wait…', true],
    ];
    for (const [name, extra, badge, action, text, disabled] of cases) {
      const all = facts(extra);
      assert.equal(stateBadge(all), badge, name);
      assert.deepEqual(mainButton(all), {text, action, disabled}, name);
    }
  });
});

describe('camera records', () => {
  test('the desktop\'s reply reads into the fields the panel uses', () => {
    const read = readCameraStatus({
      isRunning: true,
      sourceActive: true,
      sourceDeviceId: 'dev',
      sourceSettings: {
        dev: {
          position: 'back',
          width: 640,
          height: 480,
          fps: 30,
          modes: [{position: 'back', width: 640, height: 480, frameRates: [30, 'x']}]
        },
        broken: 7
      },
      lastResolution: [640, 480],
      lastError: null,
      systemCamera:
          {supported: true, bundled: false, available: false, status: 'notBundled', message: 'm'},
    });
    assert.deepEqual(read, {
      sourceActive: true,
      sourceDeviceId: 'dev',
      sourceSettings: {
        dev: {
          position: 'back',
          width: 640,
          height: 480,
          fps: 30,
          screenSaver: false,
          modes: [{position: 'back', width: 640, height: 480, frameRates: [30]}]
        }
      },
      lastResolution: {width: 640, height: 480},
      lastError: null,
      systemCamera:
          {supported: true, bundled: false, available: false, status: 'notBundled', message: 'm'},
    });
    assert.equal(readCameraStatus(null), null);
    assert.equal(readCameraStatus([1])?.sourceActive, undefined);
  });
});
