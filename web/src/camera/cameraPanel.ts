// The Camera tab: a paired phone or tablet as this computer's webcam, with its lens, resolution,
// frame rate, stabilization and screen dimming, and the webcam set-up block beside it. The panel
// and its block share one status holder, which polls while the screen exists.
import './camera.css';

import type {InterfaceState} from '../state';
import {trustedDevices} from '../frameText';
import {el, setShown, setText, type Component} from '../ui/dom';
import type {ChoiceOption} from './cameraModel';
import {CameraPanelModel} from './cameraPanelModel';
import {browserCameraDeps} from './cameraDeps';
import {CameraStatusHolder, type CameraDeps} from './statusHolder';
import {button, createWebcamSetupBlock, showLine} from './webcamSetup';

const HINT_REPORTED =
    'Resolution and frame rate options come from the selected lens. You can also change them on your phone.';
const HINT_UNKNOWN =
    'Start the camera to discover this device’s lenses, resolutions and frame rates.';
const STABILIZATION_NOTE =
    'Both use the phone\'s native stabilization. Responsive is recommended for live video; Maximum can add a long delay. Apply settings to change it.';

interface SelectOption extends ChoiceOption {
  disabled?: boolean;
}

interface Choice {
  element: HTMLElement;
  select: HTMLSelectElement;
  show(options: readonly SelectOption[], value: string, disabled: boolean): void;
}

function choice(label: string, onChange: (value: string) => void): Choice {
  // Named by its label alone: a wrapping label would also read out the chosen entry.
  const select = el('select', {className: 'cam-select', attrs: {'aria-label': label}});
  select.addEventListener('change', () => onChange(select.value));
  const element = el('label', {className: 'cam-field'}, [el('span', {text: label}), select]);
  let shown = '';
  return {
    element,
    select,
    show(options, value, disabled) {
      // Entries are rebuilt only when they change, so an open list is not disturbed by a poll.
      const key = JSON.stringify(options);
      if (key !== shown) {
        shown = key;
        select.replaceChildren(...options.map((option) => {
          const entry = el('option', {text: option.text, attrs: {value: option.value}});
          entry.disabled = option.disabled === true;
          return entry;
        }));
      }
      if (select.value !== value) select.value = value;
      select.disabled = disabled;
    },
  };
}

export function createCameraPanel(deps: CameraDeps = browserCameraDeps): Component<InterfaceState> {
  const holder = new CameraStatusHolder(deps);
  const model = new CameraPanelModel(deps, holder);
  const block = createWebcamSetupBlock({holder, deps});

  const dot = el('span', {className: 'cam-dot'});
  const badgeText = el('span');
  const badge = el('span', {className: 'cam-badge'}, [dot, badgeText]);
  const header = el('div', {className: 'cam-header'}, [
    el('div', {},
       [
         el('h2', {className: 'panel-heading', text: 'Camera'}),
         el('p', {className: 'cam-muted', text: 'Your phone. Your computer’s webcam.'}),
       ]),
    badge,
  ]);

  const device = choice('Phone or tablet', (value) => model.selectDevice(value));
  const lens = choice('Lens', (value) => model.selectLens(value));
  const resolution = choice('Resolution', (value) => model.selectResolution(value));
  const frameRate = choice('Frame rate', (value) => model.selectFrameRate(Number(value)));
  const stabilization = choice(
      'Stabilization',
      (value) => model.selectStabilization(value === 'maximum' ? 'maximum' : 'responsive'));
  const hint = el('p', {className: 'cam-muted cam-hint'});
  const stabilizationBlock = el('div', {className: 'cam-stabilization'}, [
    stabilization.element,
    el('p', {className: 'cam-muted', text: STABILIZATION_NOTE}),
  ]);
  const darken = el('input', {attrs: {type: 'checkbox'}});
  darken.addEventListener('change', () => model.setDarken(darken.checked));
  const tick = el('label', {className: 'cam-tick'}, [
    darken,
    el('span', {},
       [
         el('strong', {text: 'Darken phone screen'}),
         el('span', {
           className: 'cam-muted',
           text: 'Keep streaming with the screen dimmed. Tap the phone to wake it.'
         }),
       ]),
  ]);
  const footer = el('p', {className: 'cam-footer'});
  const apply = button('dv-button secondary', 'Apply settings', () => void model.applySettings());
  const main = button('dv-button cam-main-button', '', () => void model.pressMain());
  const error = el('p', {className: 'alert', attrs: {role: 'alert'}});

  const source = el('div', {className: 'cam-source'}, [
    el('div', {},
       [
         el('h3', {className: 'cam-title', text: 'Camera source'}),
         el('p',
            {className: 'cam-muted', text: 'Use a connected iPhone, iPad, or Android device.'}),
       ]),
    el('div', {className: 'cam-fields'},
       [device.element, lens.element, resolution.element, frameRate.element]),
    hint,
    stabilizationBlock,
    tick,
  ]);
  const aside = el('aside', {className: 'cam-aside', attrs: {'aria-label': 'Computer setup'}}, [
    el('h3', {className: 'cam-title', text: 'Computer setup'}),
    block.element,
    el('p', {className: 'cam-muted', text: 'Stop Camera to end your phone’s video stream.'}),
  ]);
  const element = el('section', {className: 'panel cam-panel', attrs: {'aria-label': 'Camera'}}, [
    el('div', {className: 'cam-main'},
       [
         header,
         source,
         footer,
         el('div', {className: 'cam-buttons'}, [apply, main]),
         error,
       ]),
    aside,
  ]);

  let destroyed = false;
  const render = () => {
    if (destroyed) return;
    const view = model.view();
    const locked = view.waiting || view.busy;
    badge.classList.toggle('live', view.live);
    badge.classList.toggle('waiting', !view.live && view.waiting);
    setShown(dot, view.showDot);
    setText(badgeText, view.badge);

    const devices: SelectOption[] = [{
      value: '',
      text: view.phones.length > 0 ? 'Choose a device' : 'No phones or tablets paired',
    }];
    for (const phone of view.phones) {
      const connected = phone.isConnected === true;
      devices.push({
        value: phone.id,
        text: `${phone.name} · ${connected ? 'Connected' : 'Offline'}`,
        disabled: !connected,
      });
    }
    device.show(devices, view.selectedId, view.live || locked);
    lens.show(
        view.lenses.map((option) => ({value: option.id, text: option.label})), view.lensValue,
        locked);
    resolution.show(view.resolutions, view.controls.resolution, locked);
    frameRate.show(
        view.frameRates.map((rate) => ({value: String(rate), text: `${rate} fps`})),
        String(view.controls.fps), locked || view.reported === null);
    setText(hint, view.reported ? HINT_REPORTED : HINT_UNKNOWN);
    const policy = view.reported?.stabilizationPolicy !== undefined;
    setShown(stabilizationBlock, policy);
    stabilization.show(
        [
          {value: 'responsive', text: 'Responsive · low delay'},
          {value: 'maximum', text: 'Maximum · buffered video'},
        ],
        view.controls.stabilization, locked);
    darken.checked = view.controls.darken;
    darken.disabled = locked;
    setText(footer, view.footer);
    setShown(apply, view.live);
    apply.disabled = view.busy;
    setText(main, view.main.text);
    main.disabled = view.main.disabled;
    main.classList.toggle('primary', view.main.action === 'start');
    showLine(error, view.error);
  };
  model.onChange(render);
  render();

  return {
    element,
    update(state) {
      model.follow(trustedDevices(state.snapshot), state.cameraEvent);
      block.update(state);
    },
    destroy() {
      destroyed = true;
      model.dispose();
      block.destroy?.();
    },
  };
}
