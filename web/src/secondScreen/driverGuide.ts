// The Second Screen driver guide: why Extended needs the experimental display driver, and the way
// to Mirror instead, which stores the start mode. The backdrop, the close button, Cancel and
// Escape close it; it exists only while open and gives the focus back when it closes.
import type {DesktopActions} from '../desktop';
import {preflightIcon} from '../preflight/icons';
import type {InterfaceState} from '../state';
import {el, setShown, setText, type Component} from '../ui/dom';
import {icon} from '../ui/icons';
import {dialogHeader, dialogLayer, modalDialog, type OpenDialog} from '../usbHelp/dialogParts';
import './secondScreen.css';

export const DRIVER_GUIDE_TEXT =
    'Extended mode adds a separate desktop on your phone. Windows needs an additional display driver for this, which is still experimental. The normal setup does not install it. Mirror shares your current screen and needs no extra display driver.';
const WARNING_TEXT =
    'The test display driver can cause display problems. Keep Windows security settings enabled. You can use Mirror now while Extended-mode installation is being prepared.';

function buildGuide(actions: DesktopActions): OpenDialog {
  const {secondScreen} = actions;
  const close = () => secondScreen.closeDriverGuide();
  const {header, closeButton} = dialogHeader(
      icon('monitor', 20), 'WINDOWS · EXPERIMENTAL', 'Second Screen driver setup', 'ss-guide-title',
      'Close driver guide', close);

  const error = el('p', {className: 'alert', attrs: {role: 'alert'}});
  const body = el('div', {className: 'fs-body'}, [
    el('p', {className: 'fs-line', text: DRIVER_GUIDE_TEXT}),
    el('div', {className: 'ss-warning'},
       [
         el('span', {className: 'ss-warning-icon'}, [preflightIcon('warning')]),
         el('div', {},
            [
              el('strong', {text: 'Extended mode is not ready for automatic setup yet'}),
              el('p', {className: 'ss-muted', text: WARNING_TEXT}),
            ]),
       ]),
    error,
  ]);

  const cancel = el('button', {className: 'fs-button', text: 'Cancel', attrs: {type: 'button'}});
  cancel.addEventListener('click', close);
  const mirror = el('button', {className: 'fs-button fs-primary', attrs: {type: 'button'}});
  mirror.addEventListener('click', () => void secondScreen.useMirror());
  const footer = el('footer', {className: 'fs-footer'}, [cancel, mirror]);
  const modal = modalDialog('ss-guide', 'ss-guide-title', [header, body, footer], close);

  return {
    element: modal.element,
    focusStart: closeButton,
    destroy: modal.stop,
    update(state) {
      const {guideError, guideSaving} = state.secondScreen;
      setShown(error, guideError !== null);
      setText(error, guideError ?? '');
      setText(mirror, guideSaving ? 'Saving…' : 'Use Mirror without a driver');
      mirror.disabled = guideSaving;
    },
  };
}

export function createDriverGuide(actions: DesktopActions): Component<InterfaceState> {
  return dialogLayer('ss-guide-layer', (state) => state.driverGuideOpen, () => buildGuide(actions));
}
