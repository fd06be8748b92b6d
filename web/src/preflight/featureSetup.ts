// The feature set-up dialog "Set up Camera and Second Screen": a choice of the two features, the
// steps of the chosen one, and the way on to USB and pairing help. The choice is the dialog's own
// and starts again at Camera each time it opens.
import {createWebcamSetupBlock} from '../camera/webcamSetup';
import type {DesktopActions} from '../desktop';
import type {InterfaceState} from '../state';
import {el, setAttr, setShown, type Component} from '../ui/dom';
import {icon} from '../ui/icons';
import {FEATURE_SETUP_FOCUSABLE, trapTab} from './focusTrap';
import {preflightIcon} from './icons';

type Feature = 'camera'|'secondScreen';

function button(label: string, className: string, onClick: () => void): HTMLButtonElement {
  const element = el('button', {className, text: label, attrs: {type: 'button'}});
  element.addEventListener('click', onClick);
  return element;
}

function buildDialog(actions: DesktopActions, onClosed: () => void): Component<InterfaceState> {
  let feature: Feature = 'camera';
  let busy = false;
  const close = () => {
    if (busy) return;
    actions.closeFeatureSetup();
    onClosed();
  };

  const closeButton =
      el('button', {
        className: 'fs-close',
        attrs: {type: 'button', 'aria-label': 'Close feature setup'},
      },
         [preflightIcon('close')]);
  closeButton.addEventListener('click', close);
  const header = el('header', {className: 'fs-header'}, [
    el('span', {className: 'fs-header-icon'}, [icon('monitor', 20)]),
    el('div', {className: 'fs-heading'},
       [
         el('p', {className: 'fs-platform', text: 'Windows'}),
         el('h2', {
           className: 'fs-title',
           text: 'Set up Camera and Second Screen',
           attrs: {id: 'fs-title'}
         }),
       ]),
    closeButton,
  ]);

  const cameraChoice = button('Camera', 'fs-choice', () => choose('camera'));
  const screenChoice = button('Second Screen', 'fs-choice', () => choose('secondScreen'));
  const choice = el(
      'div', {className: 'fs-choices', attrs: {role: 'group', 'aria-label': 'Feature to set up'}},
      [cameraChoice, screenChoice]);

  // The webcam set-up block with its guide open; while one of its actions runs the dialog is busy.
  let setupBusy = false;
  let cameraBusy = false;
  const cameraBlock = createWebcamSetupBlock({
    guideOpen: true,
    onBusy: (value) => {
      cameraBusy = value;
      applyBusy();
    },
  });
  const camera = el('section', {className: 'fs-feature'}, [
    el('h3', {className: 'fs-feature-heading', text: 'Make your phone a webcam'}),
    el('p', {
      className: 'fs-line',
      text:
          'Use the installation or approval button below if needed. Approve your computer’s prompt, then wait here for the result.',
    }),
    cameraBlock.element,
  ]);

  const chooseScreenSetup = button('Choose Second Screen setup', 'fs-button fs-primary', () => {
    if (busy) return;
    close();
    actions.openDriverGuide();
  });
  const screen = el('section', {className: 'fs-feature'}, [
    el('h3', {className: 'fs-feature-heading', text: 'Use your phone as another screen'}),
    el('p', {className: 'fs-note'},
       [
         el('strong', {text: 'Extended mode needs a separate display driver.'}),
         document.createTextNode(
             ' It is still experimental and is not included in normal driver setup. Mirror shares your existing screen without installing that driver.'),
       ]),
    chooseScreenSetup,
  ]);

  const usbHelp = button('Set up USB and pairing', 'fs-button fs-secondary', () => {
    if (busy) return;
    close();
    actions.openUsbHelp(false);
  });
  const pairing = el('div', {className: 'fs-pairing'}, [
    el('p', {
      className: 'fs-line',
      text: 'Pair your phone before starting. Need cable or pairing help?'
    }),
    usbHelp,
  ]);

  const finishLater = button('Finish later', 'fs-button fs-secondary', close);
  const back = button('Back to Screen & Camera', 'fs-button fs-primary', close);
  const footer = el('footer', {className: 'fs-footer'}, [finishLater, back]);

  const dialog = el(
      'div', {
        className: 'fs-dialog',
        attrs: {role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'fs-title'},
      },
      [
        header,
        el('div', {className: 'fs-body'},
           [
             el('p', {
               className: 'fs-line',
               text:
                   'Choose a feature to check its setup. You can reopen this guide with Setup & help.',
             }),
             choice,
             camera,
             screen,
             pairing,
           ]),
        footer,
      ]);
  dialog.addEventListener('mousedown', (event) => event.stopPropagation());
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
      return;
    }
    trapTab(dialog, FEATURE_SETUP_FOCUSABLE, event);
  });
  const element = el('div', {className: 'fs-backdrop'}, [dialog]);
  element.addEventListener('mousedown', (event) => {
    if (event.target === element) close();
  });

  const buttons =
      [closeButton, cameraChoice, screenChoice, chooseScreenSetup, usbHelp, finishLater, back];
  const show = () => {
    setAttr(cameraChoice, 'aria-pressed', String(feature === 'camera'));
    setAttr(screenChoice, 'aria-pressed', String(feature === 'secondScreen'));
    cameraChoice.classList.toggle('active', feature === 'camera');
    screenChoice.classList.toggle('active', feature === 'secondScreen');
    setShown(camera, feature === 'camera');
    setShown(screen, feature === 'secondScreen');
  };
  const choose = (next: Feature) => {
    feature = next;
    show();
  };
  function applyBusy() {
    busy = setupBusy || cameraBusy;
    for (const each of buttons) each.disabled = busy;
  }
  show();
  return {
    element,
    update(state) {
      setupBusy = state.setupBusy;
      applyBusy();
      cameraBlock.update(state);
    },
    destroy: () => cameraBlock.destroy?.(),
  };
}

export function createFeatureSetup(actions: DesktopActions): Component<InterfaceState> {
  const element = el('div', {className: 'fs-layer'});
  let dialog: Component<InterfaceState>|null = null;
  let returnFocus: HTMLElement|null = null;
  const closed = () => {
    const target = returnFocus;
    returnFocus = null;
    if (target?.isConnected) target.focus();
  };
  return {
    element,
    update(state) {
      if (!state.featureSetupOpen) {
        dialog?.destroy?.();
        if (dialog) element.replaceChildren();
        dialog = null;
        return;
      }
      if (!dialog) {
        returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        dialog = buildDialog(actions, closed);
        element.replaceChildren(dialog.element);
        dialog.update(state);
        element.querySelector<HTMLElement>('.fs-close')?.focus();
        return;
      }
      dialog.update(state);
    },
  };
}
