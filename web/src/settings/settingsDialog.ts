// The settings dialog "Settings & Preferences": start at login, clipboard sharing, analytics, the
// way back into the preflight checks, the OBS set-up and this computer's network identity. It
// exists only while open; Escape leaves it open, since its switches act at once and a stray key
// should not hide what they did.
import type {DesktopActions} from '../desktop';
import type {InterfaceState} from '../state';
import {el, setShown, setText, type Component} from '../ui/dom';
import {icon} from '../ui/icons';
import {autostartLine, autostartSwitchDisabled, networkIdentity, obsButtonLabel, obsRowLine} from './settingsText';
import './settings.css';

export interface SettingSwitch {
  element: HTMLButtonElement;
  set(on: boolean, disabled: boolean): void;
}

export function settingSwitch(name: string, onClick: () => void): SettingSwitch {
  const element =
      el('button', {
        className: 'st-switch',
        attrs: {type: 'button', role: 'switch', 'aria-label': name, 'aria-checked': 'false'},
      },
         [el('span', {className: 'st-switch-knob'})]);
  element.addEventListener('click', onClick);
  return {
    element,
    set(on, disabled) {
      const checked = String(on);
      if (element.getAttribute('aria-checked') !== checked)
        element.setAttribute('aria-checked', checked);
      element.disabled = disabled;
    },
  };
}

function row(title: string, line: HTMLElement, extra: HTMLElement[], control: HTMLElement|null):
    HTMLElement {
  return el('div', {className: 'st-row'}, [
    el('div', {className: 'st-row-text'},
       [el('p', {className: 'st-row-title', text: title}), line, ...extra]),
    ...(control ? [el('div', {className: 'st-row-control'}, [control])] : []),
  ]);
}

function line(text = ''): HTMLParagraphElement { return el('p', {className: 'st-row-line', text}); }

function alertLine(): HTMLParagraphElement {
  return el('p', {className: 'st-error', attrs: {role: 'alert'}});
}

function showAlert(element: HTMLElement, text: string|null): void {
  setShown(element, text !== null);
  setText(element, text ?? '');
}

function secondary(label: string, onClick: () => void): HTMLButtonElement {
  const element = el('button', {className: 'st-button', text: label, attrs: {type: 'button'}});
  element.addEventListener('click', onClick);
  return element;
}

function buildDialog(actions: DesktopActions): Component<InterfaceState>&{
  clipboardSwitch: HTMLButtonElement;
}
{
  const settings = actions.settings;
  const closeButton =
      el('button', {
        className: 'st-close',
        attrs: {type: 'button', 'aria-label': 'Close settings', title: 'Close'},
      },
         [icon('close')]);
  closeButton.addEventListener('click', () => settings.close());
  const header = el('header', {className: 'st-header'}, [
    el('span', {className: 'st-header-icon'}, [icon('gear', 20)]),
    el('div', {className: 'st-heading'},
       [
         el('h2', {
           className: 'st-title',
           text: 'Settings & Preferences',
           attrs: {id: 'st-settings-title'},
         }),
         el('p', {
           className: 'st-lead',
           text: 'Configure Tessarix companion services and local integrations',
         }),
       ]),
    closeButton,
  ]);

  const autostartText = line();
  const autostartError = alertLine();
  const autostart = settingSwitch('Open Tessarix at login', () => void settings.toggleAutostart());

  const clipboardError = alertLine();
  const clipboard =
      settingSwitch('Share clipboard with paired devices', () => settings.clickClipboardSwitch());

  const analytics =
      settingSwitch('Share anonymous Tessarix usage analytics', () => settings.toggleAnalytics());

  const obsText = line();
  const obsButton = secondary('', () => settings.openObs());

  const visibleName = el('code', {className: 'st-code'});
  const address = el('code', {className: 'st-code'});
  const addressLine = el(
      'p', {className: 'st-row-line'}, [document.createTextNode('Manual pairing IP: '), address]);
  const identityLine =
      el('p', {className: 'st-row-line'}, [document.createTextNode('Visible as '), visibleName]);

  const rows = el('div', {className: 'st-rows'}, [
    row('Open at Login', autostartText, [autostartError], autostart.element),
    row('Clipboard Sharing',
        line('Sync copied text between this computer and connected mobile devices'),
        [clipboardError], clipboard.element),
    row('Anonymous Usage Analytics',
        line('Send anonymous telemetry to help improve Tessarix performance and driver stability'),
        [], analytics.element),
    row('System Permissions & Drivers',
        line('Inspect system permissions, drivers, and network access'), [],
        secondary('Check Status', () => settings.checkStatus())),
    row('OBS Studio Integration', obsText, [], obsButton),
    row('Network Identity', identityLine, [addressLine], null),
  ]);

  const done =
      el('button', {className: 'st-button st-primary', text: 'Done', attrs: {type: 'button'}});
  done.addEventListener('click', () => settings.close());
  const footer = el('footer', {className: 'st-footer'}, [done]);

  const dialog =
      el('div', {
        className: 'st-dialog',
        attrs: {role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'st-settings-title'},
      },
         [header, el('div', {className: 'st-body'}, [rows]), footer]);
  dialog.addEventListener('mousedown', (event) => event.stopPropagation());
  const element = el('div', {className: 'st-backdrop'}, [dialog]);
  element.addEventListener('mousedown', (event) => {
    if (event.target === element) settings.close();
  });

  return {
    element,
    clipboardSwitch: clipboard.element,
    update(state) {
      setText(autostartText, autostartLine(state.autostart));
      showAlert(autostartError, state.autostartError);
      autostart.set(
          state.autostart?.enabled === true,
          autostartSwitchDisabled(state.autostart, state.autostartBusy));
      showAlert(clipboardError, state.clipboardError);
      clipboard.set(
          state.clipboardSharing === true, state.clipboardSharing === null || state.clipboardBusy);
      analytics.set(state.analyticsSwitch, false);
      const obs = state.snapshot?.obs;
      setText(obsText, obsRowLine(obs));
      setText(obsButton, obsButtonLabel(obs));
      const identity = networkIdentity(state.endpoint);
      setText(visibleName, identity.name);
      setShown(addressLine, identity.address !== null);
      setText(address, identity.address ?? '');
    },
  };
}

export function createSettingsDialog(actions: DesktopActions): Component<InterfaceState> {
  const element = el('div', {className: 'st-layer'});
  let dialog: ReturnType<typeof buildDialog>|null = null;
  // Set when the consent dialog closes: the clipboard switch takes the focus once it is enabled
  // again (it is disabled while the change that closed the consent still runs).
  let focusClipboard = false;
  let consentWasOpen = false;
  return {
    element,
    update(state) {
      if (consentWasOpen && !state.clipboardConsentOpen) focusClipboard = true;
      consentWasOpen = state.clipboardConsentOpen;
      if (!state.settingsOpen) {
        if (dialog) element.replaceChildren();
        dialog = null;
        focusClipboard = false;
        return;
      }
      if (!dialog) {
        dialog = buildDialog(actions);
        element.replaceChildren(dialog.element);
      }
      dialog.update(state);
      if (focusClipboard && !dialog.clipboardSwitch.disabled) {
        focusClipboard = false;
        dialog.clipboardSwitch.focus();
      }
    },
  };
}
