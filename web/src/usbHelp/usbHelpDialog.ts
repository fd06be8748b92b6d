// The USB help dialog "Connect your phone by USB": four steps from plugging in to moving the
// pointer. It owns only its step, phone type, set-up answer and tick; every action and status is
// the frame's (the preflight's set-up run and checks, the Devices screen's pairing), which go on
// if the dialog closes. Nothing closes it while a set-up run or a check is busy.
import type {DesktopActions} from '../desktop';
import {trapTab} from '../preflight/focusTrap';
import {preflightIcon} from '../preflight/icons';
import {dialogHeader, dialogLayer, modalDialog, type OpenDialog} from './dialogParts';
import type {InterfaceState} from '../state';
import {browserTimers, type Timers} from '../timers';
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {icon} from '../ui/icons';
import {appleUsbText, busyText, checkStepTexts, choosePhone, componentRows, ElapsedClock, elapsedText, followConnection, footerButtons, installationNotes, isConnected, openingState, pinText, progressMarks, STEP_NAMES, usbHelpStatus, type FooterButton, type PhoneType, type UsbHelpOwn, type UsbHelpStatus} from './usbHelpModel';
import './usbHelp.css';

// The USB help counts its enabled buttons and inputs for Tab.
export const USB_HELP_FOCUSABLE = 'button:not([disabled]), input:not([disabled])';

const DRIVER_NOTE =
    'USB, webcam and controller setup does not install the experimental display driver. Extended Second Screen needs that separate driver. Mirror can share your current display without it. Microphone and speaker streaming are not available on Windows yet.';

function button(className: string, text: string, onClick: () => void): HTMLButtonElement {
  const element = el('button', {className, text, attrs: {type: 'button'}});
  element.addEventListener('click', onClick);
  return element;
}

function list(tag: 'ul'|'ol', items: readonly string[]): HTMLElement {
  return el(tag, {className: 'uh-list'}, items.map((text) => el('li', {text})));
}

function stepTitle(text: string): HTMLElement {
  return el('h3', {className: 'uh-step-title', text});
}

function foldOut(summary: string, items: readonly string[], tag: 'ul'|'ol'): HTMLElement {
  return el('details', {className: 'uh-fold'}, [el('summary', {text: summary}), list(tag, items)]);
}

function buildDialog(actions: DesktopActions, opening: UsbHelpStatus, timers: Timers): OpenDialog {
  let status = opening;
  let own: UsbHelpOwn = openingState(opening);
  let elapsed = 0;
  let gone = false;
  const close = () => {
    if (!status.busy) actions.closeUsbHelp();
  };
  const runSetup = () => {
    void actions.preflight.runComponentSetup().then((done) => {
      if (gone) return;
      own = {...own, setupDone: done};
      render();
    });
  };

  const {header, closeButton} = dialogHeader(
      icon('usb', 20), 'Windows', 'Connect your phone by USB', 'uh-title', 'Close USB help', close);

  // Progress.
  const progressItems =
      STEP_NAMES.map((name, index) => el('li', {className: 'uh-progress-step'}, [
                       el('span', {className: 'uh-progress-number', text: String(index + 1)}),
                       el('span', {text: name}),
                     ]));
  const progress =
      el('ol', {className: 'uh-progress', attrs: {'aria-label': 'Setup progress'}}, progressItems);

  // Feedback.
  const busyLine = el('span');
  const elapsedLine = el('span', {className: 'uh-elapsed', attrs: {'aria-hidden': 'true'}});
  const busyStatus =
      el('p', {className: 'uh-status', attrs: {role: 'status'}}, [busyLine, elapsedLine]);
  const notice = el('p', {className: 'uh-status', attrs: {role: 'status'}});
  const error = el('p', {className: 'alert', attrs: {role: 'alert'}});
  const feedback = el('div', {className: 'uh-feedback'}, [busyStatus, notice, error]);

  // Phone type.
  const phoneButtons = ([['android', 'Android'], ['ios', 'iPhone / iPad']] as const)
                           .map(([phone, label]) => ({
                                  phone,
                                  element: button(
                                      'fs-choice', label,
                                      () => {
                                        if (status.busy) return;
                                        own = choosePhone(own, phone as PhoneType);
                                        render();
                                      }),
                                }));
  const phoneGroup =
      el('div', {className: 'fs-choices', attrs: {role: 'group', 'aria-label': 'Phone type'}},
         phoneButtons.map((entry) => entry.element));

  // Step 1: connect.
  const connectStep = el('section', {className: 'uh-step'}, [
    stepTitle('1. Connect and unlock your phone'),
    list(
        'ul',
        [
          'Open Tessarix on this computer and your phone.',
          'Plug the phone directly into this computer. Use a cable that can transfer files; some cables only charge.',
          'Unlock the phone and keep Tessarix open. Approve any phone prompt to open Tessarix.',
        ]),
    el('p', {className: 'uh-muted', text: 'No USB debugging or Developer options are needed.'}),
  ]);

  // Step 2: prepare, one block per path.
  const installButton = button('fs-button fs-primary', 'Install missing drivers', runSetup);
  const checkAgain =
      button('fs-button', 'Check installation again', () => void actions.preflight.refreshChecks());
  const componentList =
      el('ul', {className: 'uh-components', attrs: {'aria-label': 'Driver installation status'}});
  const androidBlock = el('div', {className: 'uh-path'}, [
    el('p', {
      className: 'uh-line',
      text:
          'Install missing drivers below. Keep your phone connected and unlocked, and click Yes if Windows asks for permission.',
    }),
    el('div', {className: 'uh-buttons'}, [installButton, checkAgain]),
    componentList,
    el('p', {
      className: 'uh-muted',
      text:
          'Installation prepares missing support together and keeps components that are already ready. Stay here until the result appears.',
    }),
    foldOut('What happens during installation?', installationNotes('android'), 'ol'),
  ]);
  const appleText = el('p', {className: 'uh-line'});
  const appleStore = button(
      'fs-button fs-primary', 'Open Apple Devices in Microsoft Store',
      () => void actions.preflight.openAppleDevicesStore());
  const appleCheck = button(
      'fs-button', 'Check again after installing', () => void actions.preflight.refreshChecks());
  const iosBlock = el('div', {className: 'uh-path'}, [
    list('ol', installationNotes('ios')),
    appleText,
    el('div', {className: 'uh-buttons'}, [appleStore, appleCheck]),
  ]);
  const setupStep = el('section', {className: 'uh-step'}, [
    stepTitle('2. Prepare this computer'),
    androidBlock,
    iosBlock,
    el('p', {className: 'fs-note', text: DRIVER_NOTE}),
  ]);

  // Step 3: pair.
  const pairButton = button(
      'fs-button fs-primary', 'Show pairing code',
      () => void actions.devices.preparePhoneConnection());
  const pin = el('strong', {className: 'uh-pin'});
  const pinBlock = el('div', {className: 'uh-pin-block'}, [
    el('span', {className: 'uh-muted', text: 'Enter this code on your phone if asked'}),
    pin,
  ]);
  const noPin =
      el('p', {className: 'uh-muted', text: 'Once you open pairing, the code will appear here.'});
  const pairStep = el('section', {className: 'uh-step'}, [
    stepTitle('3. Pair your phone'),
    list(
        'ul',
        [
          'Select Show pairing code below.',
          'Follow the connection screen in Tessarix on your phone. Enter the code if asked.',
          'If this phone was already paired, it should reconnect without a new code.',
        ]),
    pairButton,
    pinBlock,
    noPin,
  ]);

  // Step 4: check.
  const onlyText = el('p', {className: 'uh-line'});
  const connectedText = el('span');
  const connectedLine =
      el('p', {className: 'uh-connected'}, [preflightIcon('tick'), connectedText]);
  const waitingLine = el('p', {
    className: 'uh-waiting',
    text:
        'Waiting for your phone’s USB connection. Unlock it, keep Tessarix open and reconnect the cable.',
  });
  const tick = el('input', {attrs: {type: 'checkbox'}});
  tick.addEventListener('change', () => {
    own = {...own, tested: tick.checked};
    render();
  });
  const checkStep = el('section', {className: 'uh-step'}, [
    stepTitle('4. Check your phone’s connection'),
    onlyText,
    connectedLine,
    waitingLine,
    list(
        'ul',
        [
          'In Tessarix on this computer, your phone should show USB connected.',
          'In Tessarix on that phone, check that this computer is connected.',
          'Open Trackpad on that phone and move a finger. The computer’s pointer should move.',
        ]),
    el('label', {className: 'uh-tick'},
       [tick, el('span', {text: 'I can move this computer’s pointer using this phone.'})]),
    foldOut(
        'Still showing Connection lost?',
        [
          'Unplug and reconnect the cable, unlock the phone and approve any phone prompt.',
          'Try another cable that can transfer files, using a direct USB port.',
          'Close and reopen Tessarix on this computer and that phone. Keep the saved pairing.',
        ],
        'ul'),
  ]);
  const steps = [connectStep, setupStep, pairStep, checkStep];

  // Footer.
  let leftAction: FooterButton['action'] = 'close';
  let rightAction: FooterButton['action'] = 'next';
  const runFooter = (action: FooterButton['action']) => {
    if (status.busy) return;
    if (action === 'close' || action === 'done') {
      actions.closeUsbHelp();
      return;
    }
    own = {...own, step: Math.max(0, Math.min(3, own.step + (action === 'next' ? 1 : -1)))};
    render();
  };
  const left = button('fs-button', '', () => runFooter(leftAction));
  const right = button('fs-button fs-primary', '', () => runFooter(rightAction));
  const footer = el('footer', {className: 'fs-footer uh-footer'}, [left, right]);

  const modal = modalDialog(
      'uh-dialog', 'uh-title',
      [
        header,
        el('div', {className: 'fs-body'}, [progress, feedback, phoneGroup, ...steps]),
        footer,
      ],
      close);
  modal.element.addEventListener(
      'keydown', (event) => trapTab(modal.dialog, USB_HELP_FOCUSABLE, event));
  const clock = new ElapsedClock(timers, (seconds) => {
    elapsed = seconds;
    setText(elapsedLine, elapsedText(elapsed));
  });

  let rowsShown = '';
  const renderComponents = () => {
    const rows = componentRows(status);
    const key = JSON.stringify(rows) + String(status.busy);
    if (key === rowsShown) return;
    rowsShown = key;
    componentList.replaceChildren(...rows.map((row) => {
      const parts: Node[] = [
        el('div', {className: 'uh-component-text'},
           [
             el('strong', {text: row.name}),
             el('span', {className: 'uh-muted', text: row.purpose}),
           ]),
        el('span',
           {className: `uh-component-state${row.ready ? ' ready' : ''}`, text: row.stateText}),
      ];
      if (row.installLabel) {
        const install = button('fs-button', row.installLabel, runSetup);
        install.disabled = status.busy;
        parts.push(install);
      }
      return el('li', {className: 'uh-component'}, parts);
    }));
  };

  const render = () => {
    const busy = status.busy;
    const marks = progressMarks(own.step);
    progressItems.forEach((item, index) => {
      const mark = marks[index];
      item.classList.toggle('complete', mark === 'complete');
      item.classList.toggle('current', mark === 'current');
      setAttr(item, 'aria-current', mark === 'current' ? 'step' : null);
    });

    setShown(feedback, busy || status.notice !== null || status.error !== null);
    setShown(busyStatus, busy);
    setText(busyLine, busyText(status.installing));
    setText(elapsedLine, elapsedText(elapsed));
    setShown(notice, !busy && status.notice !== null);
    setText(notice, status.notice ?? '');
    setShown(error, status.error !== null);
    setText(error, status.error ?? '');

    closeButton.disabled = busy;
    for (const entry of phoneButtons) {
      const pressed = entry.phone === own.phone;
      setAttr(entry.element, 'aria-pressed', String(pressed));
      entry.element.classList.toggle('active', pressed);
      entry.element.disabled = busy;
    }
    steps.forEach((section, index) => setShown(section, index === own.step));

    const ios = own.phone === 'ios';
    setShown(androidBlock, !ios);
    setShown(iosBlock, ios);
    setText(installButton, busy ? 'Setting up…' : 'Install missing drivers');
    installButton.disabled = busy;
    checkAgain.disabled = busy;
    renderComponents();
    setText(appleText, appleUsbText(status.appleUsbReady));

    setText(pairButton, status.pairingBusy ? 'Opening pairing…' : 'Show pairing code');
    pairButton.disabled = status.pairingBusy;
    const shownPin = pinText(status.pairingPin);
    setShown(pinBlock, shownPin !== null);
    setText(pin, shownPin ?? '');
    setShown(noPin, shownPin === null);

    const connected = isConnected(status, own.phone);
    const texts = checkStepTexts(own.phone);
    setText(onlyText, texts.only);
    setText(connectedText, texts.connected);
    setShown(connectedLine, connected);
    setShown(waitingLine, !connected);
    tick.disabled = !connected;
    tick.checked = own.tested && connected;

    const buttons = footerButtons(status, own);
    leftAction = buttons.left.action;
    rightAction = buttons.right.action;
    setText(left, buttons.left.label);
    left.disabled = buttons.left.disabled;
    setText(right, buttons.right.label);
    right.disabled = buttons.right.disabled;
  };
  render();

  return {
    element: modal.element,
    focusStart: closeButton,
    destroy() {
      gone = true;
      clock.stop();
      modal.stop();
    },
    update(state) {
      status = usbHelpStatus(state);
      own = followConnection(own, status);
      clock.follow(status.busy);
      render();
    },
  };
}

export function createUsbHelp(
    actions: DesktopActions, timers: Timers = browserTimers): Component<InterfaceState> {
  return dialogLayer(
      'uh-layer', (state) => state.usbHelp !== null,
      (state) => buildDialog(actions, usbHelpStatus(state), timers));
}
