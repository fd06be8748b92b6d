// The webcam set-up block: whether this computer's virtual camera is ready, the one action its
// state offers, and the guide. The camera panel hands it the panel's status holder; shown on its
// own (Devices, the feature set-up dialog) it keeps a holder of its own for as long as it exists.
import './camera.css';

import {preflightIcon} from '../preflight/icons';
import type {InterfaceState} from '../state';
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {webcamActionText, WEBCAM_READY_LINE} from './cameraModel';
import {browserCameraDeps} from './cameraDeps';
import {CameraStatusHolder, type CameraDeps} from './statusHolder';
import {WebcamSetupModel} from './webcamSetupModel';

export interface WebcamSetupOptions {
  // The panel's holder; without one the block keeps its own.
  holder?: CameraStatusHolder;
  guideOpen?: boolean;
  onBusy?: (busy: boolean) => void;
  deps?: CameraDeps;
}

const READY_GUIDE =
    'Start the phone camera, then select Tessarix Camera in your video app’s camera menu. If it was already open during setup, close and reopen that app. In Windows Camera, use Change camera until Tessarix Camera is selected.';

const SETUP_STEPS: ReadonlyArray<[lead: string, text: string]> = [
  [
    'Finish Windows setup.',
    ' The regular installer prepares USB and webcam automatically. With a Store installation or a repair, use the button above to set up both together; Windows may ask for administrator approval.',
  ],
  [
    'Allow your video apps.',
    ' In Settings → Privacy & security → Camera (Privacy → Camera on Windows 10), turn on camera access and access for desktop apps.',
  ],
  ['Reopen your video app.', ' Start the phone camera and choose Tessarix Camera.'],
];

export function button(className: string, text: string, onClick: () => void): HTMLButtonElement {
  const element = el('button', {className, text, attrs: {type: 'button'}});
  element.addEventListener('click', onClick);
  return element;
}

// A line that is hidden while it has nothing to say.
export function showLine(element: HTMLElement, text: string|null): void {
  setShown(element, text !== null && text !== '');
  setText(element, text ?? '');
}

export function createWebcamSetupBlock(options: WebcamSetupOptions = {}):
    Component<InterfaceState> {
  const deps = options.deps ?? browserCameraDeps;
  const ownHolder = options.holder === undefined;
  const holder = options.holder ?? new CameraStatusHolder(deps);
  const model = new WebcamSetupModel(
      deps.invoke, holder, {guideOpen: options.guideOpen ?? false, onBusy: options.onBusy});

  const mark = el('span', {className: 'cam-setup-icon'});
  const title = el('strong', {className: 'cam-setup-title'});
  const detail = el('p', {className: 'cam-muted cam-setup-detail'});
  const action = button('dv-button primary', '', () => {
    const next = model.view().state.action;
    if (next) void model.run(next);
  });
  const guideSwitch = button('cam-link', '', () => model.toggleGuide());
  const readyGuide = el('p', {className: 'cam-muted', text: READY_GUIDE});
  const steps = el('ol', {className: 'cam-steps'}, SETUP_STEPS.map(([lead, text]) => el('li', {}, [
                                                                     el('strong', {text: lead}),
                                                                     document.createTextNode(text),
                                                                   ])));
  const openSettings = button(
      'dv-button secondary', 'Open camera privacy settings', () => void model.run('settings'));
  const checkAgain = button('dv-button secondary', 'Check again', () => void model.run('check'));
  const guide = el('div', {className: 'cam-guide'}, [
    readyGuide,
    steps,
    el('div', {className: 'cam-buttons'}, [openSettings, checkAgain]),
  ]);
  const notice = el('p', {className: 'cam-notice', attrs: {role: 'status'}});
  const error = el('p', {className: 'alert', attrs: {role: 'alert'}});
  const element = el('div', {className: 'cam-setup'}, [
    el('div', {className: 'cam-setup-head'},
       [mark, el('div', {className: 'cam-setup-text'}, [title, detail])]),
    action,
    guideSwitch,
    guide,
    notice,
    error,
  ]);

  let shownReady: boolean|null = null;
  const render = () => {
    const view = model.view();
    const {state} = view;
    if (shownReady !== state.ready) {
      shownReady = state.ready;
      mark.replaceChildren(preflightIcon(state.ready ? 'tick' : 'video', 20));
    }
    element.classList.toggle('ready', state.ready);
    setText(title, state.title);
    setText(detail, state.ready ? WEBCAM_READY_LINE : state.detail);
    setShown(action, state.action !== null);
    if (state.action) setText(action, webcamActionText(state.action, view.busy));
    action.disabled = view.busy;
    setText(guideSwitch, state.ready ? 'Webcam setup & help' : 'Setup help');
    setAttr(guideSwitch, 'aria-expanded', String(view.guideOpen));
    setShown(guide, view.guideOpen);
    setShown(readyGuide, state.ready);
    setShown(steps, !state.ready);
    openSettings.disabled = checkAgain.disabled = view.busy;
    showLine(notice, view.notice);
    showLine(error, view.error);
  };
  model.onChange(render);
  render();

  return {
    element,
    update(state) {
      if (ownHolder) holder.follow(state.cameraEvent);
    },
    destroy() {
      if (ownHolder) holder.hide();
    },
  };
}
