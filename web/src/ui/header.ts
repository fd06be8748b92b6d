// The header: brand with the version badge, the screen tabs, the connection pill and the settings
// button.
import type {DesktopActions} from '../desktop';
import {connectionPillText, devicesTabMark, isCameraActive, SCREEN_TABS, type ScreenTab} from '../frameText';
import type {ScreenId} from '../records';
import type {InterfaceState} from '../state';
import {el, setAttr, setShown, setText, type Component} from './dom';
import {icon} from './icons';

interface TabParts {
  id: ScreenId;
  button: HTMLButtonElement;
  update(state: InterfaceState): void;
}

function liveDot(name: string): HTMLElement {
  return el('span', {className: 'live-dot', attrs: {role: 'img', 'aria-label': name}});
}

function screenTab(tab: ScreenTab, actions: DesktopActions): TabParts&{element: HTMLElement} {
  const {id, label} = tab;
  // The button's name is its label alone: the counts and dots beside it are separate elements, so
  // they neither change the name nor vanish inside the button for assistive technology.
  const button =
      el('button', {className: 'tab', attrs: {type: 'button', title: label, 'aria-label': label}}, [
        icon(tab.icon),
        el('span', {className: 'tab-label', text: label}),
      ]);
  button.addEventListener('click', () => actions.selectScreen(id));
  const marks = el('span', {className: 'tab-marks'});
  // Only the connected badge takes the pointer (for its tooltip); a click on it still selects.
  marks.addEventListener('click', () => actions.selectScreen(id));
  const element = el('div', {className: 'tab-slot'}, [button, marks]);

  let update: (state: InterfaceState) => void = () => {};
  if (id === 'devices') {
    const connected = el('span', {className: 'tab-badge'});
    const paired = el('span', {className: 'tab-count'});
    marks.append(connected, paired);
    update = (state) => {
      const mark = devicesTabMark(state.snapshot);
      setShown(connected, mark.kind === 'connected');
      setShown(paired, mark.kind === 'paired');
      if (mark.kind === 'connected') {
        setText(connected, mark.text);
        setAttr(connected, 'title', mark.tooltip);
      }
      if (mark.kind === 'paired') setText(paired, mark.text);
    };
  }
  if (id === 'media') {
    const screenDot = liveDot('Second Screen active');
    const cameraDot = liveDot('Camera active');
    marks.append(screenDot, cameraDot);
    update = (state) => {
      setShown(screenDot, state.displaySessions.length > 0);
      setShown(cameraDot, isCameraActive(state));
    };
  }
  return {id, button, element, update};
}

export function createHeader(actions: DesktopActions): Component<InterfaceState> {
  const badge = el('span', {className: 'version-badge', text: 'COMPANION'});
  const brand = el('div', {className: 'brand'}, [
    el('img', {className: 'brand-logo', attrs: {src: '/tessarix-logo-clean.png', alt: ''}}),
    el('h1', {className: 'brand-name', text: 'Tessarix'}),
    badge,
  ]);

  const tabs = SCREEN_TABS.map((tab) => screenTab(tab, actions));
  const nav = el(
      'nav',
      {className: 'tabs', attrs: {'aria-label': 'Tessarix sections'}},
      tabs.map((tab) => tab.element),
  );

  const pill = el('span', {className: 'connection-pill', attrs: {role: 'status'}});
  const settings = el(
      'button',
      {
        className: 'settings-button',
        attrs: {
          type: 'button',
          'aria-label': 'Settings and preferences',
          title: 'Settings & Preferences'
        },
      },
      [icon('gear', 18)],
  );
  settings.addEventListener('click', () => actions.openSettingsDialog());

  const element = el('header', {className: 'frame-header'}, [
    brand,
    nav,
    el('div', {className: 'header-end'}, [pill, settings]),
  ]);

  return {
    element,
    update(state) {
      if (state.appVersion === null) {
        setText(badge, 'COMPANION');
        setAttr(badge, 'aria-label', null);
      } else {
        setText(badge, `v${state.appVersion}`);
        setAttr(badge, 'aria-label', `Tessarix version ${state.appVersion}`);
      }
      for (const tab of tabs) {
        const current = tab.id === state.currentScreen;
        tab.button.classList.toggle('active', current);
        setAttr(tab.button, 'aria-current', current ? 'page' : null);
        tab.update(state);
      }
      setText(pill, connectionPillText(state));
      pill.classList.toggle('online', state.connected);
      settings.classList.toggle('active', state.settingsOpen);
    },
  };
}
