// The clipboard consent dialog "Enable Clipboard Sharing?": sharing is switched on only from here,
// after the warning about sensitive copied text. Cancel has the focus first, so a reflexive Enter
// shares nothing. Escape, the backdrop, the close button and Cancel close it; Tab stays among its
// enabled buttons. The settings' switch takes the focus back (settingsDialog.ts).
import type {DesktopActions} from '../desktop';
import {trapTab} from '../preflight/focusTrap';
import {preflightIcon} from '../preflight/icons';
import type {InterfaceState} from '../state';
import {el, setShown, setText, type Component} from '../ui/dom';
import {icon} from '../ui/icons';
import './settings.css';

// The consent dialog counts only its enabled buttons for Tab.
export const CONSENT_FOCUSABLE = 'button:not([disabled])';

const WARNING =
    'Copied passwords, authentication codes, or confidential text will be shared with paired devices over USB or your local network. Use only devices and networks you trust.';

function buildDialog(actions: DesktopActions): Component<InterfaceState>&{cancel: HTMLElement} {
  const settings = actions.settings;
  const close = () => settings.closeClipboardConsent();

  const closeButton =
      el('button', {
        className: 'st-close',
        attrs: {type: 'button', 'aria-label': 'Close dialog'},
      },
         [icon('close')]);
  closeButton.addEventListener('click', close);
  const header = el('header', {className: 'st-header'}, [
    el('span', {className: 'st-header-icon st-shield'}, [icon('shield', 20)]),
    el('div', {className: 'st-heading'},
       [
         el('p', {className: 'st-eyebrow', text: 'SECURITY & PRIVACY'}),
         el('h2', {
           className: 'st-title',
           text: 'Enable Clipboard Sharing?',
           attrs: {id: 'st-consent-title'},
         }),
       ]),
    closeButton,
  ]);

  const error = el('p', {className: 'st-error', attrs: {role: 'alert'}});
  const body = el('div', {className: 'st-body'}, [
    el('p', {
      className: 'st-row-line st-consent-lead',
      text:
          'When enabled, copied text is shared between this computer and your paired mobile devices.',
    }),
    el('div', {className: 'st-warning'},
       [
         el('span', {className: 'st-warning-icon'}, [preflightIcon('warning')]),
         el('p', {className: 'st-warning-text'},
            [
              el('strong', {text: 'Sensitive content notice'}),
              document.createTextNode(' '),
              document.createTextNode(WARNING),
            ]),
       ]),
    error,
  ]);

  const cancel = el('button', {className: 'st-button', text: 'Cancel', attrs: {type: 'button'}});
  cancel.addEventListener('click', close);
  const enable =
      el('button',
         {className: 'st-button st-primary', text: 'Enable Sharing', attrs: {type: 'button'}});
  enable.addEventListener('click', () => void settings.setClipboardSharing(true));
  const footer = el('footer', {className: 'st-footer'}, [cancel, enable]);

  const dialog =
      el('div', {
        className: 'st-dialog st-consent',
        attrs: {role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'st-consent-title'},
      },
         [header, body, footer]);
  dialog.addEventListener('mousedown', (event) => event.stopPropagation());
  const element = el('div', {className: 'st-backdrop'}, [dialog]);
  element.addEventListener('mousedown', (event) => {
    if (event.target === element) close();
  });
  element.addEventListener('keydown', (event) => trapTab(dialog, CONSENT_FOCUSABLE, event));
  // On the document, so that Escape works even after a click on the dialog's text took the focus
  // out of it.
  const onEscape = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    close();
  };
  document.addEventListener('keydown', onEscape);

  return {
    element,
    cancel,
    destroy: () => document.removeEventListener('keydown', onEscape),
    update(state) {
      setShown(error, state.clipboardError !== null);
      setText(error, state.clipboardError ?? '');
      enable.disabled = state.clipboardBusy;
    },
  };
}

export function createClipboardConsent(actions: DesktopActions): Component<InterfaceState> {
  const element = el('div', {className: 'st-layer'});
  let dialog: ReturnType<typeof buildDialog>|null = null;
  return {
    element,
    update(state) {
      if (!state.clipboardConsentOpen) {
        if (dialog) {
          dialog.destroy?.();
          element.replaceChildren();
        }
        dialog = null;
        return;
      }
      if (!dialog) {
        dialog = buildDialog(actions);
        element.replaceChildren(dialog.element);
        dialog.update(state);
        dialog.cancel.focus();
        return;
      }
      dialog.update(state);
    },
  };
}
