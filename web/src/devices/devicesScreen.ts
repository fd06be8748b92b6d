// The Devices screen: the pairing panel, the list of trusted devices and the side column with
// the USB, network and permission state. It keeps nothing of its own: everything it shows comes
// from the interface state, and what must outlive it lives in `devicesView`.
import {createWebcamSetupBlock} from '../camera/webcamSetup';
import type {DesktopActions} from '../desktop';
import {isUsbConnected, trustedDevices} from '../frameText';
import type {Device} from '../records';
import type {InterfaceState} from '../state';
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {icon, type IconName} from '../ui/icons';
import {connectedBadge, deviceDetailLine, deviceKind, filterCounts, noMatchText, visibleDevices, type DeviceFilter} from './deviceList';
import {checkBadge, firstLanAddress, formatPin, formatSecurityCode, keyboardBadge, nearbyName, networkState, NOTICE_TAIL, pairingDesktopName, secondsLeft, usbSetupPanel, usbSupportDetails, usbTransportText, windowsChecks} from './pairingText';

function button(className: string, text: string, onClick: () => void): HTMLButtonElement {
  const element = el('button', {className, text, attrs: {type: 'button'}});
  element.addEventListener('click', onClick);
  return element;
}

function alertLine(): HTMLParagraphElement {
  const line = el('p', {className: 'alert', attrs: {role: 'alert'}});
  line.hidden = true;
  return line;
}

function statusLine(): HTMLParagraphElement {
  const line = el('p', {className: 'dv-notice', attrs: {role: 'status'}});
  line.hidden = true;
  return line;
}

function showText(element: HTMLElement, text: string|null): void {
  setShown(element, text !== null && text !== '');
  setText(element, text ?? '');
}

function badge(text = ''): HTMLSpanElement { return el('span', {className: 'dv-badge', text}); }

function setBadge(element: HTMLElement, text: string, tone: 'ok'|'warn'|'plain'): void {
  setText(element, text);
  element.classList.toggle('ok', tone === 'ok');
  element.classList.toggle('warn', tone === 'warn');
}

// ---- Pairing panel -------------------------------------------------------------------------

function createPairingPanel(actions: DesktopActions): Component<InterfaceState> {
  const {devices} = actions;
  const stateMark = el('span', {className: 'dv-state'});
  const heading = el('div', {className: 'dv-heading'}, [
    el('div', {},
       [
         el('span', {className: 'dv-eyebrow', text: 'TO THIS COMPUTER'}),
         el('h2', {className: 'panel-heading', text: 'Allow a device to connect'}),
       ]),
    stateMark,
  ]);

  // Open form.
  const openName = el('strong', {className: 'dv-computer-name'});
  const pin = el('span', {className: 'dv-pin'});
  const countdown = el('span', {className: 'dv-countdown'});
  const code = el('span', {className: 'dv-code'});
  const lanAddress = el('code');
  const lanLine =
      el('p', {className: 'dv-muted'}, [document.createTextNode('Local IP: '), lanAddress]);
  const securityBlock = el('div', {className: 'dv-security'}, [
    el('span', {className: 'dv-eyebrow', text: 'COMPUTER SECURITY CODE'}),
    code,
    el('p', {className: 'dv-muted', text: 'Compare this on the computer linking to this one.'}),
    lanLine,
  ]);
  const instructionName = el('strong');
  const instructions = el('p', {className: 'dv-instructions'});
  const noticeName = el('strong');
  const notice =
      el('p', {className: 'dv-notice', attrs: {role: 'status', 'aria-live': 'polite'}},
         [noticeName, document.createTextNode(NOTICE_TAIL)]);
  const cancel = button('dv-button secondary', 'Cancel pairing', () => void devices.closePairing());
  const openForm = el('div', {className: 'dv-pairing-open'}, [
    el('div', {className: 'dv-computer'},
       [
         icon('monitor', 22),
         el('div', {}, [el('span', {className: 'dv-eyebrow', text: 'YOUR COMPUTER'}), openName]),
       ]),
    el('div', {className: 'dv-code-block'},
       [
         el('span', {className: 'dv-eyebrow', text: 'PAIRING CODE'}),
         el('div', {className: 'dv-pin-line'}, [pin, countdown]),
       ]),
    securityBlock,
    instructions,
    notice,
    cancel,
  ]);

  // Closed form.
  const closedName = el('strong', {className: 'dv-computer-name'});
  const show = button('dv-button primary', 'Show pairing code', () => void devices.openPairing());
  const closedForm = el('div', {className: 'dv-pairing-closed'}, [
    el('div', {className: 'dv-computer'},
       [
         icon('monitor', 22),
         el('div', {},
            [el('span', {className: 'dv-eyebrow', text: 'VISIBLE NEARBY AS'}), closedName]),
       ]),
    el('p', {
      className: 'dv-muted',
      text:
          'Show a temporary code to pair a phone, tablet, or another computer. Trusted devices reconnect automatically.'
    }),
    show,
  ]);
  const error = alertLine();
  const element =
      el('section', {className: 'panel dv-pairing', attrs: {'aria-label': 'Pairing'}},
         [heading, openForm, closedForm, error]);

  return {
    element,
    update(state) {
      const session = state.pairingSession;
      const view = state.devicesView;
      element.classList.toggle('open', session !== null);
      element.classList.toggle('closed', session === null);
      setText(stateMark, session ? 'CODE ACTIVE' : 'PAIRING CLOSED');
      setShown(openForm, session !== null);
      setShown(closedForm, session === null);
      showText(error, view.pairingError);
      if (session) {
        const name = pairingDesktopName(state);
        setText(openName, name);
        setText(pin, formatPin(session.pin));
        setText(countdown, `${secondsLeft(session, state.now)}s`);
        setShown(securityBlock, state.securityCode !== null);
        setText(code, formatSecurityCode(state.securityCode ?? ''));
        const address = firstLanAddress(state);
        setShown(lanLine, address !== null);
        setText(lanAddress, address ?? '');
        if (isUsbConnected(state.usbStatus)) {
          setText(
              instructions,
              'A connected phone or tablet can pair over USB. For Wi-Fi, enter this code on the phone, tablet, or other computer.');
        } else {
          setText(instructionName, name);
          if (instructions.firstChild?.nextSibling !== instructionName) {
            instructions.replaceChildren(
                document.createTextNode('On your phone, tablet, or other computer, choose '),
                instructionName, document.createTextNode(' and enter this code.'));
          }
        }
        setShown(notice, state.pairingNotice !== null);
        setText(noticeName, state.pairingNotice?.name ?? '');
        cancel.disabled = view.pairingBusy;
      } else {
        setText(closedName, nearbyName(state));
        setText(show, view.pairingBusy ? 'Opening...' : 'Show pairing code');
        show.disabled = view.pairingBusy;
      }
    },
  };
}

// ---- Device list ---------------------------------------------------------------------------

const KIND_ICON: Record<ReturnType<typeof deviceKind>, IconName> = {
  monitor: 'monitor',
  tablet: 'tablet',
  phone: 'phone',
};

interface RowView {
  device: Device;
  confirming: boolean;
  removing: boolean;
  now: number;
}

function createDeviceRow(actions: DesktopActions, id: string): Component<RowView> {
  const {devices} = actions;
  const picture = el('span', {className: 'dv-kind'});
  const dot = el('span', {className: 'dv-dot'});
  const name = el('strong', {className: 'dv-name'});
  const platform = el('span', {className: 'dv-tag'});
  const live = el('span', {className: 'dv-live'}, [el('span', {className: 'dv-pulse'})]);
  const liveText = el('span');
  live.append(liveText);
  const detail = el('p', {className: 'dv-detail'});
  const cancel = button('dv-button secondary', 'Cancel', () => devices.cancelRemoval());
  const remove = button('dv-button danger', 'Remove', () => void devices.removeDevice(id));
  const confirmActions = el('div', {className: 'dv-row-actions'}, [cancel, remove]);
  const unlink =
      el('button', {className: 'dv-icon-button', attrs: {type: 'button', title: 'Remove device'}},
         [icon('unlink', 16)]);
  unlink.addEventListener('click', () => devices.confirmRemoval(id));
  const element = el('li', {className: 'dv-row'}, [
    el('span', {className: 'dv-picture'}, [picture, dot]),
    el('div', {className: 'dv-row-main'},
       [
         el('div', {className: 'dv-row-title'}, [name, platform, live]),
         detail,
       ]),
    confirmActions,
    unlink,
  ]);
  let kind: IconName|null = null;
  return {
    element,
    update({device, confirming, removing, now}) {
      const connected = device.isConnected === true;
      element.classList.toggle('connected', connected);
      element.classList.toggle('confirming', confirming);
      const nextKind = KIND_ICON[deviceKind(device)];
      if (nextKind !== kind) {
        kind = nextKind;
        picture.replaceChildren(icon(kind, 20));
      }
      dot.classList.toggle('online', connected);
      setText(name, device.name ?? '');
      setText(platform, (device.platform ?? '').toUpperCase());
      setShown(live, connected);
      setText(liveText, connectedBadge(device));
      setText(detail, deviceDetailLine(device, confirming, now));
      setShown(confirmActions, confirming);
      setShown(unlink, !confirming);
      setAttr(unlink, 'aria-label', `Remove ${device.name ?? ''}`);
      setText(remove, removing ? 'Removing...' : 'Remove');
      remove.disabled = cancel.disabled = removing;
    },
  };
}

const FILTERS: ReadonlyArray<{filter: DeviceFilter; label: string}> = [
  {filter: 'all', label: 'All'},
  {filter: 'connected', label: 'Connected'},
  {filter: 'ios', label: 'iOS'},
  {filter: 'android', label: 'Android'},
];

function createDeviceList(actions: DesktopActions): Component<InterfaceState> {
  const {devices} = actions;
  const onlineCount = el('span', {className: 'dv-online'});
  const onlinePart = el('span', {}, [
    el('span', {className: 'dv-dot online'}), onlineCount,
    el('span', {className: 'dv-sep', text: '·'})
  ]);
  const trustedCount = el('span');
  const heading = el('div', {className: 'dv-heading'}, [
    el('h2', {className: 'panel-heading', text: 'Devices allowed here'}),
    el('span', {className: 'dv-count'}, [onlinePart, trustedCount]),
  ]);

  const filterButtons = FILTERS.map(({filter, label}) => {
    const text = el('span');
    const parts: Node[] =
        filter === 'connected' ? [el('span', {className: 'dv-dot online'}), text] : [text];
    const element = el('button', {className: 'dv-filter', attrs: {type: 'button'}}, parts);
    element.addEventListener('click', () => devices.setFilter(filter));
    return {filter, label, element, text};
  });
  const search = el('input', {
    className: 'dv-search-input',
    attrs: {
      type: 'search',
      placeholder: 'Filter devices...',
      spellcheck: 'false',
      'aria-label': 'Filter devices'
    },
  });
  search.addEventListener('input', () => devices.setSearch(search.value));
  const clear =
      el('button', {
        className: 'dv-icon-button',
        attrs: {type: 'button', title: 'Clear search', 'aria-label': 'Clear search'}
      },
         [icon('close', 14)]);
  clear.addEventListener('click', () => devices.setSearch(''));
  const toolbar = el('div', {className: 'dv-toolbar'}, [
    el('div', {className: 'dv-filters'}, filterButtons.map((b) => b.element)),
    el('label', {className: 'dv-search'}, [icon('search', 14), search, clear]),
  ]);

  const rows = el('ul', {className: 'dv-rows'});
  const noMatchText_ = el('p', {className: 'dv-muted'});
  const noMatch = el('div', {className: 'dv-empty'}, [
    noMatchText_,
    button('dv-button secondary', 'Reset filters', () => devices.resetFilters()),
  ]);
  const empty = el('div', {className: 'dv-empty'}, [
    icon('monitor', 28),
    el('strong', {text: 'No trusted devices yet'}),
    el('p', {
      className: 'dv-muted',
      text:
          'Show a pairing code to trust a phone, tablet, or computer. Arrange linked computers in the Computers tab.'
    }),
  ]);
  const error = alertLine();
  const footer = el('p', {
    className: 'dv-footnote',
    text:
        'This list controls which devices are trusted here. Arrange and pause linked computers in the Computers tab.'
  });
  const element =
      el('section', {className: 'panel dv-list', attrs: {'aria-label': 'Devices allowed here'}},
         [heading, toolbar, rows, noMatch, empty, error, footer]);

  const rowById = new Map<string, Component<RowView>>();
  let shownOrder = '';

  return {
    element,
    update(state) {
      const view = state.devicesView;
      const trusted = trustedDevices(state.snapshot);
      const counts = filterCounts(trusted);
      setShown(onlinePart, counts.connected > 0);
      setText(onlineCount, `${counts.connected} online`);
      setText(trustedCount, `${counts.all} trusted`);
      for (const entry of filterButtons) {
        setText(entry.text, `${entry.label} (${counts[entry.filter]})`);
        setShown(entry.element, entry.filter !== 'connected' || counts.connected > 0);
        const active = view.filter === entry.filter;
        entry.element.classList.toggle('active', active);
        setAttr(entry.element, 'aria-pressed', String(active));
      }
      if (search.value !== view.search) search.value = view.search;
      setShown(clear, view.search !== '');

      const shown = visibleDevices(trusted, view.filter, view.search);
      const ids = new Set(shown.map((device) => device.id));
      for (const [id, row] of rowById) {
        if (!ids.has(id)) {
          row.element.remove();
          rowById.delete(id);
        }
      }
      for (const device of shown) {
        let row = rowById.get(device.id);
        if (!row) {
          row = createDeviceRow(actions, device.id);
          rowById.set(device.id, row);
        }
        row.update({
          device,
          confirming: view.confirmingId === device.id,
          removing: view.removingId === device.id,
          now: state.now,
        });
      }
      // Rows move only when the order changes, so a focused button keeps its focus.
      const order = shown.map((device) => device.id).join('\n');
      if (order !== shownOrder) {
        shownOrder = order;
        rows.replaceChildren(...shown.map((device) => rowById.get(device.id)!.element));
      }
      setShown(rows, shown.length > 0);
      setShown(noMatch, shown.length === 0 && trusted.length > 0);
      setText(noMatchText_, noMatchText(view.search));
      setShown(empty, trusted.length === 0);
      showText(error, view.deviceError);
    },
  };
}

// ---- Side column ---------------------------------------------------------------------------

function sidePanel(title: string, stateMark: HTMLElement|null, children: Node[]): HTMLElement {
  const head =
      el('div', {className: 'dv-heading'}, [el('h2', {className: 'panel-heading', text: title})]);
  if (stateMark) head.append(stateMark);
  return el(
      'section', {className: 'panel dv-side-panel', attrs: {'aria-label': title}},
      [head, ...children]);
}

function itemHead(iconName: IconName|null, title: string, badgeElement: HTMLElement): HTMLElement {
  const parts: Node[] = iconName ? [icon(iconName, 16)] : [];
  parts.push(el('strong', {text: title}), badgeElement);
  return el('div', {className: 'dv-item-head'}, parts);
}

function createSideColumn(actions: DesktopActions): Component<InterfaceState> {
  // USB & webcam setup.
  const readyBadge = badge('Ready');
  readyBadge.classList.add('ok');
  const setupText = el('p', {className: 'dv-muted'});
  const setupPair =
      button('dv-button primary', 'Show pairing code', () => void actions.devices.openPairing());
  const finishSetup = button('dv-button', 'Finish Windows setup', () => actions.openUsbHelp(true));
  const setupNotice = statusLine();
  const setupError = alertLine();
  const setupPanel = sidePanel('USB & webcam setup', readyBadge, [
    setupText,
    el('div', {className: 'dv-buttons'}, [setupPair, finishSetup]),
    setupNotice,
    setupError,
  ]);

  // Connection & Network.
  const networkMark = el('span', {className: 'dv-state'});
  const usbIcon = el('span', {className: 'dv-usb-icon'}, [icon('usb', 16)]);
  const usbBadge = badge();
  const usbText = el('p', {className: 'dv-muted'});
  const detailsList = el('div', {className: 'dv-support'});
  const details =
      el('details', {}, [el('summary', {text: 'Connection details for support'}), detailsList]);
  const guide = button('dv-button secondary', 'USB Setup Guide', () => actions.openUsbHelp(false));
  const lanBadge = badge();
  const ipCode = el('code');
  const ipLine = el('p', {className: 'dv-muted'}, [document.createTextNode('IP: '), ipCode]);
  const discovery = el('span', {className: 'dv-pill', text: 'Local discovery'});
  const usbHead =
      el('div', {className: 'dv-item-head'},
         [usbIcon, el('strong', {text: 'USB Cable Transport'}), usbBadge]);
  const networkPanel = sidePanel('Connection & Network', networkMark, [
    el('div', {className: 'dv-item'}, [usbHead, usbText, details, guide]),
    el('div', {className: 'dv-item'},
       [
         itemHead('wifi', 'Local network (Wi-Fi / Ethernet)', lanBadge),
         ipLine,
         discovery,
       ]),
  ]);

  // Permissions.
  const permissionsMark = el('span', {className: 'dv-state'});
  const keyboardBadgeEl = badge();
  const keyboardText =
      el('p', {className: 'dv-muted', text: 'Native keyboard and pointer input is ready.'});
  const webcamBadge = badge('Camera mode only');
  // The webcam set-up block with a status holder of its own, polling while this screen exists.
  const webcamBlock = createWebcamSetupBlock();
  const webcamItem = el(
      'div', {className: 'dv-item'},
      [itemHead(null, 'Virtual webcam', webcamBadge), webcamBlock.element]);
  const windowsBadge = badge();
  const checkList = el('ul', {className: 'dv-checks'});
  const windowsNotice = statusLine();
  const windowsFinish =
      button('dv-button', 'Finish Windows setup', () => actions.openUsbHelp(true));
  const checkAgain = button(
      'dv-button secondary', 'Check Again', () => void actions.preflight.refreshChecks());
  const security = button(
      'dv-button secondary', 'Open Windows Security',
      () => void actions.preflight.openWindowsSecurity());
  const appleStore = button(
      'dv-button secondary', 'Get Apple Devices (Store)',
      () => void actions.preflight.openAppleDevicesStore());
  const controller =
      button('dv-button secondary', 'Set up Controller', () => actions.openUsbHelp(true));
  const driverGuide =
      button('dv-button secondary', 'Driver Setup Guide', () => actions.openUsbHelp(true));
  const windowsButtonList =
      [windowsFinish, checkAgain, security, appleStore, controller, driverGuide];
  const windowsButtons = el('div', {className: 'dv-buttons'}, windowsButtonList);
  const windowsError = alertLine();
  const windowsItem = el('div', {className: 'dv-item'}, [
    itemHead('shield', 'Windows setup', windowsBadge),
    checkList,
    windowsNotice,
    windowsButtons,
    windowsError,
  ]);
  const permissionsPanel = sidePanel('Permissions', permissionsMark, [
    el('div', {className: 'dv-item'},
       [itemHead(null, 'Keyboard & pointer', keyboardBadgeEl), keyboardText]),
    webcamItem,
    windowsItem,
  ]);

  const element = el('div', {className: 'dv-side'}, [setupPanel, networkPanel, permissionsPanel]);
  let checksShown = '';

  return {
    element,
    update(state) {
      const usbConnected = isUsbConnected(state.usbStatus);
      const setup = usbSetupPanel(state, usbConnected);
      setShown(setupPanel, setup !== null);
      if (setup) {
        setShown(readyBadge, setup.ready);
        setText(setupText, setup.text);
        setShown(setupPair, setup.offerPairing);
        setText(
            setupPair, state.devicesView.pairingBusy ? 'Opening pairing…' : 'Show pairing code');
        setupPair.disabled = state.devicesView.pairingBusy;
        finishSetup.classList.toggle('secondary', setup.usbReady);
      }
      const busy = state.setupBusy;
      setAttr(setupPanel, 'aria-busy', busy ? 'true' : null);
      setText(finishSetup, busy ? 'Please wait…' : 'Finish Windows setup');
      finishSetup.disabled = busy;
      showText(setupNotice, state.setupNotice);
      showText(setupError, state.setupError);

      setText(networkMark, usbConnected ? 'USB ACTIVE' : 'WI-FI READY');
      usbIcon.classList.toggle('active', usbConnected);
      setBadge(usbBadge, usbConnected ? 'Connected' : 'Waiting', usbConnected ? 'ok' : 'plain');
      setText(usbText, usbTransportText(state.usbStatus, usbConnected, state.preflight));
      const support = usbSupportDetails(state.usbStatus, usbConnected);
      setShown(details, support.length > 0);
      if (detailsList.textContent !== support.join('')) {
        detailsList.replaceChildren(...support.map((line) => el('p', {text: line})));
      }
      const network = networkState(state);
      setBadge(
          lanBadge, network.badge,
          network.available   ? 'ok' :
              state.connected ? 'warn' :
                                'plain');
      setShown(ipLine, network.address !== null);
      setText(ipCode, network.address ?? '');
      setShown(discovery, network.available);

      const granted = state.accessibility?.granted === true;
      setText(permissionsMark, granted ? 'READY' : 'REVIEW');
      const keyboard = keyboardBadge(state);
      setBadge(keyboardBadgeEl, keyboard, granted ? 'ok' : 'warn');
      setShown(keyboardText, state.accessibility !== null && granted);
      setShown(webcamItem, state.preflight !== null);
      webcamBlock.update(state);
      setShown(windowsItem, state.preflight?.platform === 'windows');
      const checks = windowsChecks(state.preflight);
      const allReady = checks.length > 0 && checks.every((entry) => entry.state === 'ready');
      setBadge(windowsBadge, allReady ? 'Ready' : 'Review', allReady ? 'ok' : 'warn');
      const key = JSON.stringify(checks);
      if (key !== checksShown) {
        checksShown = key;
        checkList.replaceChildren(...checks.map((entry) => {
          const state_ = badge(checkBadge(entry));
          state_.classList.toggle('ok', entry.state === 'ready');
          state_.classList.toggle('warn', entry.state !== 'ready' && entry.state !== 'pending');
          return el('li', {className: 'dv-check'}, [
            el('div', {className: 'dv-item-head'}, [el('strong', {text: entry.label}), state_]),
            el('p', {className: 'dv-muted', text: entry.detail}),
          ]);
        }));
      }
      const needsAction = (id: string, detail = '') => {
        const entry = checks.find((check) => check.id === id);
        return entry?.state === 'needsAction' && entry.detail.includes(detail);
      };
      showText(windowsNotice, state.setupNotice);
      setText(windowsFinish, busy ? 'Please wait…' : 'Finish Windows setup');
      setText(checkAgain, busy ? 'Checking...' : 'Check Again');
      setShown(security, needsAction('network'));
      setShown(appleStore, needsAction('usb', 'install Apple Devices'));
      setShown(controller, needsAction('drivers', 'ViGEmBus'));
      for (const control of windowsButtonList) control.disabled = busy;
      showText(windowsError, state.setupError);
    },
    destroy: () => webcamBlock.destroy?.(),
  };
}

export function createDevicesScreen(actions: DesktopActions): Component<InterfaceState> {
  const pairing = createPairingPanel(actions);
  const list = createDeviceList(actions);
  const side = createSideColumn(actions);
  const element =
      el('section', {
        className: 'workspace-view workspace-devices-view',
        attrs: {'aria-label': 'Devices'},
      },
         [pairing.element, list.element, side.element]);
  return {
    element,
    update(state) {
      pairing.update(state);
      list.update(state);
      side.update(state);
    },
    destroy: () => side.destroy?.(),
  };
}
