// The preflight overlay: the checks of this computer with their repair buttons, the analytics
// choice and Continue. It exists only while visible and has no backdrop close.
import type {DesktopActions} from '../desktop';
import type {SetupCheck, StartupPreflightStatus} from '../records';
import type {InterfaceState} from '../state';
import {el, setShown, setText, type Component} from '../ui/dom';
import {checkIcon, preflightIcon} from './icons';
import {checkActions, checkStateMark, checkTag, continueButton, overlayTitle, overlayVisible, summaryText, type CheckAction} from './onboarding';

const LEAD =
    'Tessarix checks permissions, network access, USB support, and required setup. Experimental features are configured separately.';
const ANALYTICS_TEXT =
    'Share anonymous app usage metrics to help improve Tessarix. Analytics does not include keystrokes, passwords, button labels, or personal data.';

function button(label: string, className: string, onClick: () => void): HTMLButtonElement {
  const element = el('button', {className, text: label, attrs: {type: 'button'}});
  element.addEventListener('click', onClick);
  return element;
}

function runCheckAction(actions: DesktopActions, action: CheckAction&{kind: 'button'}): void {
  switch (action.run) {
    case 'windowsSecurity':
      void actions.preflight.openWindowsSecurity();
      return;
    case 'refresh':
      void actions.preflight.refreshChecks();
      return;
    case 'appleStore':
      void actions.preflight.openAppleDevicesStore();
      return;
    case 'usbHelp':
      actions.openUsbHelp(action.atSetup);
      return;
  }
}

function checkCard(
    check: SetupCheck, state: InterfaceState, actions: DesktopActions): HTMLLIElement {
  const mark = checkStateMark(check.state);
  const buttons = checkActions(check).flatMap((action): HTMLElement[] => {
    if (action.kind === 'notice') {
      if (state.setupNotice === null) return [];
      return [el('p', {className: 'pf-notice', text: state.setupNotice, attrs: {role: 'status'}})];
    }
    const element = button(action.label, 'pf-button', () => runCheckAction(actions, action));
    element.disabled = state.setupBusy;
    return [element];
  });
  return el('li', {className: `pf-check pf-check-${check.state}`}, [
    el('span', {className: 'pf-check-icon'}, [checkIcon(check.id)]),
    el('div', {className: 'pf-check-main'},
       [
         el('div', {className: 'pf-check-head'},
            [
              el('span', {className: 'pf-check-label', text: check.label}),
              el('span', {className: 'pf-tag', text: checkTag(check)}),
            ]),
         el('p', {className: 'pf-check-detail', text: check.detail}),
         ...(buttons.length ? [el('div', {className: 'pf-check-actions'}, buttons)] : []),
       ]),
    el('span',
       {className: `pf-mark pf-mark-${mark.mark}`, attrs: {role: 'img', 'aria-label': mark.name}},
       [preflightIcon(mark.mark)]),
  ]);
}

function buildOverlay(actions: DesktopActions): Component<InterfaceState> {
  const title = el('h2', {className: 'pf-title', attrs: {id: 'pf-title'}});
  const close =
      el('button', {
        className: 'pf-close',
        attrs: {type: 'button', 'aria-label': 'Close preflight dialog'},
      },
         [preflightIcon('close')]);
  close.addEventListener('click', () => actions.preflight.closeManual());
  const header = el('header', {className: 'pf-header'}, [
    el('img', {className: 'pf-logo', attrs: {src: '/tessarix-logo-clean.png', alt: ''}}),
    el('div', {className: 'pf-heading'},
       [
         el('p', {className: 'pf-eyebrow', text: 'DESKTOP PREFLIGHT'}),
         title,
         el('p', {className: 'pf-lead', text: LEAD}),
       ]),
    close,
  ]);

  const checking = el(
      'p', {className: 'pf-checking', text: 'Checking this computer...', attrs: {role: 'status'}});
  const checks = el('ul', {className: 'pf-checks'});

  const consent = el('input', {className: 'pf-consent', attrs: {type: 'checkbox'}});
  consent.addEventListener('change', () => actions.preflight.setAnalyticsConsent(consent.checked));
  const analytics = el('label', {className: 'pf-analytics'}, [
    consent,
    el('span', {className: 'pf-analytics-text'},
       [
         el('span', {className: 'pf-analytics-head'},
            [
              el('span', {className: 'pf-analytics-title', text: 'Enable Google Analytics'}),
              el('span', {className: 'pf-badge', text: 'Recommended'}),
            ]),
         el('span', {className: 'pf-analytics-body', text: ANALYTICS_TEXT}),
       ]),
  ]);

  const errorText = el('p', {className: 'pf-error-text', attrs: {role: 'alert'}});
  const retry = button('Retry checks', 'pf-button', () => void actions.preflight.refreshChecks());
  const error = el('div', {className: 'alert pf-error'}, [errorText, retry]);

  const summary = el('p', {className: 'pf-summary'});
  const closeFooter = button('Close', 'pf-button', () => actions.preflight.closeManual());
  const proceed =
      button('', 'pf-button pf-primary', () => void actions.preflight.finishOnboarding());
  const footer = el('footer', {className: 'pf-footer'}, [
    summary,
    el('div', {className: 'pf-footer-buttons'}, [closeFooter, proceed]),
  ]);

  const body = el('div', {className: 'pf-body'}, [checking, checks, analytics, error]);
  const dialog =
      el('div', {
        className: 'pf-dialog',
        attrs: {role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'pf-title'},
      },
         [header, body, footer]);
  const element = el('div', {className: 'pf-backdrop'}, [dialog]);

  // The cards are rebuilt only when what they show changes, not on every tick of the clock.
  let shown: {preflight: StartupPreflightStatus|null; busy: boolean; notice: string | null}|null =
      null;
  return {
    element,
    update(state) {
      const status = state.preflight;
      const manual = state.preflightManualOpen;
      setText(title, overlayTitle(status));
      setShown(close, manual);
      setShown(checking, status === null);
      setShown(checks, status !== null);
      if (shown?.preflight !== status || shown.busy !== state.setupBusy ||
          shown.notice !== state.setupNotice) {
        shown = {preflight: status, busy: state.setupBusy, notice: state.setupNotice};
        checks.replaceChildren(
            ...(status?.checks ?? []).map((check) => checkCard(check, state, actions)));
      }
      consent.checked = state.analyticsConsent;
      setShown(error, state.setupError !== null);
      setText(errorText, state.setupError ?? '');
      retry.disabled = state.setupBusy;
      setShown(footer, status !== null);
      if (status) {
        setText(summary, summaryText(status));
        const next = continueButton(status, state.setupBusy, manual);
        setText(proceed, next.label);
        proceed.disabled = next.disabled;
      }
      setShown(closeFooter, manual);
    },
  };
}

export function createPreflightOverlay(actions: DesktopActions): Component<InterfaceState> {
  const element = el('div', {className: 'pf-layer'});
  let overlay: Component<InterfaceState>|null = null;
  return {
    element,
    update(state) {
      const visible = overlayVisible(state);
      if (!visible) {
        if (overlay) element.replaceChildren();
        overlay = null;
        return;
      }
      if (!overlay) {
        overlay = buildOverlay(actions);
        element.replaceChildren(overlay.element);
      }
      overlay.update(state);
    },
  };
}
