// The Computers screen: the linked computers and their reachability, cursor sharing, the
// arrangement canvas, pause and resume, unlink, the reset of computer pairing and the pairing
// form. What it shows comes from ComputersModel, which the screen opens when it is built and
// closes when it goes; the frame gives it the local name, the platform and the way to pairing.
import './computers.css';

import {invoke} from '../bridge';
import type {DesktopActions} from '../desktop';
import {formatSecurityCode} from '../devices/pairingText';
import type {InterfaceState} from '../state';
import {browserTimers} from '../timers';
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {icon, lineIcon} from '../ui/icons';
import {createArrangementCanvas} from './arrangementCanvas';
import type {LinkedComputer, NearbyComputer} from './computerRecords';
import {allOffline, ComputersModel, isFull, LINK_LIMIT, linkDetail, nearbyEmptyText, newNearby, onlineCount, pairingHint, pauseButtonText, placementOf, sharingStateText, type ComputersDeps, type ComputersState} from './computersModel';

interface FrameValues {
  localName: string;
  platformKnown: boolean;
}

function frameValues(state: InterfaceState): FrameValues {
  return {
    localName: state.endpoint?.desktopName || 'This computer',
    platformKnown: typeof state.snapshot?.desktopPlatform === 'string',
  };
}

function button(
    className: string, text: string, onClick: () => void,
    attrs: Record<string, string> = {}): HTMLButtonElement {
  const element = el('button', {className, text, attrs: {type: 'button', ...attrs}});
  element.addEventListener('click', onClick);
  return element;
}

function arrowIcon(): SVGSVGElement {
  return lineIcon('arrow-right', [['path', {d: 'M5 12h14'}], ['path', {d: 'm13 6 6 6-6 6'}]], 14);
}

function showText(element: HTMLElement, text: string|null): void {
  setShown(element, text !== null && text !== '');
  setText(element, text ?? '');
}

function alertLine(className = 'alert'): HTMLParagraphElement {
  const line = el('p', {className, attrs: {role: 'alert'}});
  line.hidden = true;
  return line;
}

function field(label: string, input: HTMLInputElement): HTMLLabelElement {
  return el('label', {className: 'cx-field'}, [el('span', {text: label}), input]);
}

function textInput(
    attrs: Record<string, string>, onInput: (value: string) => void): HTMLInputElement {
  const input =
      el('input', {className: 'cx-input', attrs: {type: 'text', spellcheck: 'false', ...attrs}});
  input.addEventListener('input', () => onInput(input.value));
  return input;
}

// The field shows the model's value: a rule that drops characters rewrites what was typed.
function syncValue(input: HTMLInputElement, value: string): void {
  if (input.value !== value) input.value = value;
}

// ---- One linked computer -------------------------------------------------------------------

function createLinkRow(model: ComputersModel, link: LinkedComputer): Component<ComputersState> {
  const id = link.id;
  const name = el('strong', {className: 'cx-row-name'});
  const detail = el('p', {className: 'cx-row-detail'});
  const pause = button('dv-button secondary', 'Pause', () => void model.togglePause(id));
  const unlink =
      el('button', {className: 'dv-icon-button', attrs: {type: 'button'}}, [icon('unlink', 16)]);
  unlink.addEventListener('click', () => model.confirmUnlink(id));
  const shared = el('span', {className: 'cx-shared', text: 'Shared connection'});
  const both = button('dv-button danger', 'Unlink both', () => void model.unlink(id, false));
  const here = button('dv-button secondary', 'Forget here', () => void model.unlink(id, true), {
    title: 'The other computer will still trust this one until you revoke it there',
  });
  const cancel = button('dv-button secondary', 'Cancel', () => model.cancelUnlink());
  const confirm = el('div', {className: 'cx-row-confirm'}, [both, here, cancel]);
  const notice = el('p', {className: 'cx-row-notice'});
  const element = el('li', {className: 'cx-row'}, [
    el('div', {className: 'cx-row-main'}, [name, detail]),
    el('div', {className: 'cx-row-actions'}, [pause, unlink, shared]),
    confirm,
    notice,
  ]);
  let current = link;
  return {
    element,
    update(state) {
      current = state.links.find((l) => l.id === id) ?? current;
      const stored = current.fingerprint !== '';
      const placement = placementOf(state, id);
      setText(name, current.name);
      setText(detail, linkDetail(state, current));
      setText(pause, pauseButtonText(state, current));
      pause.disabled = state.busy || !placement;
      setAttr(
          pause, 'title', placement ? null : 'This computer is missing from the saved arrangement');
      setShown(unlink, stored);
      setAttr(unlink, 'aria-label', `Unlink ${current.name}`);
      unlink.disabled = state.busy;
      setShown(shared, !stored);
      setShown(confirm, stored && state.unlinkConfirmId === id);
      for (const choice of [both, here, cancel]) choice.disabled = state.busy;
      const rowNotice = state.rowNotice?.id === id ? state.rowNotice : null;
      showText(notice, rowNotice?.message ?? null);
      setAttr(notice, 'role', rowNotice ? (rowNotice.error ? 'alert' : 'status') : null);
      notice.classList.toggle('alert', rowNotice?.error === true);
    },
  };
}

// Rows made once per id and kept while the id is listed, so a button keeps its focus.
function keyedRows<T extends {id: string}>(
    list: HTMLElement, make: (item: T) => Component<ComputersState>):
    (items: readonly T[], state: ComputersState) => void {
  const rows = new Map<string, Component<ComputersState>>();
  let order = '';
  return (items, state) => {
    const ids = items.map((item) => item.id);
    for (const [id, row] of rows) {
      if (ids.includes(id)) continue;
      row.element.remove();
      rows.delete(id);
    }
    for (const item of items) {
      if (!rows.has(item.id)) rows.set(item.id, make(item));
    }
    const nextOrder = JSON.stringify(ids);
    if (nextOrder !== order) {
      order = nextOrder;
      list.replaceChildren(...ids.map((id) => rows.get(id)!.element));
    }
    for (const id of ids) rows.get(id)!.update(state);
  };
}

// ---- One nearby computer -------------------------------------------------------------------

function createNearbyOption(
    model: ComputersModel, computer: NearbyComputer): Component<ComputersState> {
  const radio = el('input', {attrs: {type: 'radio', name: 'cx-nearby', value: computer.id}});
  radio.addEventListener('change', () => {
    if (radio.checked) model.pickNearby(computer);
  });
  const element = el('label', {className: 'cx-nearby-option'}, [
    radio,
    el('span', {className: 'cx-nearby-text'},
       [
         el('strong', {text: computer.name}),
         el('span', {className: 'cx-muted', text: computer.address})
       ]),
  ]);
  return {
    element,
    update(state) {
      radio.checked = state.selectedNearbyId === computer.id;
      radio.disabled = state.busy || isFull(state);
      element.classList.toggle('selected', radio.checked);
    },
  };
}

// ---- The screen ----------------------------------------------------------------------------

const pageDeps: ComputersDeps = {
  invoke,
  timers: browserTimers,
  log: (text, error) => console.warn(text, error),
};

export function createComputersScreen(
    actions: DesktopActions, deps: ComputersDeps = pageDeps): Component<InterfaceState> {
  const model = new ComputersModel(deps);
  let frame: FrameValues = {localName: 'This computer', platformKnown: false};
  let pairingOpen = false;
  const showPairing = () => {
    actions.selectScreen('devices');
    if (!pairingOpen) void actions.devices.openPairing();
  };

  // 1-3: top line, heading, action bar.
  const linkedCount = el('span', {className: 'cx-count'});
  const dot = el('span', {className: 'dv-dot'});
  const sharingState = el('strong', {className: 'cx-sharing-state'});
  const onlineText = el('span', {className: 'cx-muted'});
  const captureButton =
      button('dv-button primary', 'Enable cursor sharing', () => void model.toggleCapture());
  const noLinksNote = el('p', {
    className: 'cx-note',
    text:
        'Enable sharing, then link a computer using the pairing controls to move the cursor between screens.',
  });
  const captureError = alertLine();

  // 5: the arrangement.
  const canvas = createArrangementCanvas({
    save: (layout) => void model.saveLayout(layout),
    reload: () => model.reloadArrangement(),
  });

  // 6: linked computers.
  const linksSummary = el('span', {className: 'cx-muted'});
  const offlineNote = el('p', {
    className: 'cx-note',
    text:
        'All linked computers are offline. Pause or resume sharing here; your choice is saved and sent when they reconnect.',
  });
  const rowsList = el('ul', {className: 'cx-rows'});
  const noLinks = el('p', {
    className: 'cx-muted',
    text: 'Linked computers will appear here. Start with the pairing form below.',
  });
  const updateRows = keyedRows<LinkedComputer>(rowsList, (link) => createLinkRow(model, link));

  // 7: reset.
  const resetOpen =
      button('dv-button secondary', 'Reset computer pairing…', () => model.openResetConfirm());
  const resetGo =
      button('dv-button danger', 'Clear all computer pairing', () => void model.reset());
  const resetCancel = button('dv-button secondary', 'Cancel', () => model.cancelReset());
  const resetConfirm = el(
      'div', {
        className: 'cx-reset-confirm',
        attrs: {role: 'group', 'aria-label': 'Confirm computer pairing reset'},
      },
      [
        el('p', {
          text:
              'Sharing will stop and connected computers will disconnect. Pair each computer again to reconnect. If another computer still remembers this one, reset computer pairing there too.',
        }),
        el('div', {className: 'cx-buttons'}, [resetGo, resetCancel]),
      ]);
  const resetNotice = el('p', {className: 'cx-notice', attrs: {role: 'status'}});

  // 8: the pairing form.
  const freeText = el('span', {className: 'cx-muted'});
  const showPairingButton =
      el('button', {
        className: 'dv-button secondary cx-show-pairing',
        text: 'Let another computer link to this one ',
        attrs: {type: 'button'},
      },
         [arrowIcon()]);
  showPairingButton.addEventListener('click', showPairing);
  const addressInput =
      textInput({placeholder: '192.168.1.25', autocomplete: 'off'}, (v) => model.setAddress(v));
  const codeInput = textInput(
      {placeholder: 'AB12 CD34 EF56', autocomplete: 'off'}, (v) => model.setSecurityCode(v));
  const manualFields =
      el('div', {className: 'cx-manual'},
         [field('Local IP address', addressInput), field('Security code', codeInput)]);
  const refresh = button('dv-button secondary', 'Refresh', () => void model.discover());
  const nearbyList = el('div', {
    className: 'cx-nearby-list',
    attrs: {role: 'radiogroup', 'aria-label': 'Nearby computers'},
  });
  const updateNearby =
      keyedRows<NearbyComputer>(nearbyList, (computer) => createNearbyOption(model, computer));
  const nearbyEmpty = el('p', {className: 'cx-muted'});
  const pickedCode = el('span', {className: 'dv-code'});
  const codesMatch = el('input', {attrs: {type: 'checkbox'}});
  codesMatch.addEventListener('change', () => model.setCodesMatch(codesMatch.checked));
  const compare = el('div', {className: 'cx-compare'}, [
    el('span',
       {className: 'cx-muted', text: 'Compare with the security code on the other computer'}),
    pickedCode,
    el('label', {className: 'cx-tick'}, [codesMatch, document.createTextNode(' The codes match')]),
  ]);
  const nearbyMode = el('div', {className: 'cx-nearby'}, [
    el('div', {className: 'cx-subhead'}, [el('h4', {text: 'Nearby computers'}), refresh]),
    nearbyList,
    nearbyEmpty,
    compare,
  ]);
  const pinInput = textInput(
      {placeholder: '000000', inputmode: 'numeric', autocomplete: 'one-time-code'},
      (v) => model.setPin(v));
  const submitText = document.createTextNode('Link computer ');
  const submit =
      el('button', {className: 'dv-button primary', attrs: {type: 'submit'}},
         [submitText, arrowIcon()]);
  const hint = el('p', {className: 'cx-hint'});
  const modeSwitch = button(
      'cx-link-button', 'Enter IP address instead',
      () => model.setManualMode(!model.state.manualMode));
  const formError = alertLine();
  const form = el('form', {className: 'cx-form'}, [
    manualFields,
    nearbyMode,
    field('Six-digit pairing code', pinInput),
    submit,
    hint,
    modeSwitch,
    formError,
  ]);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    void model.submitPairing();
  });

  const element =
      el(
          'section', {className: 'screen screen-computers', attrs: {'aria-label': 'Computers'}}, [
            el('div', {className: 'panel cx-panel'},
               [
                 el('div', {className: 'cx-top'},
                    [
                      el('span', {className: 'dv-eyebrow', text: 'SHARED BETWEEN COMPUTERS'}),
                      linkedCount
                    ]),
                 el('h2', {className: 'panel-heading cx-title', text: 'Arrange your computers'}),
                 el('p', {
                   className: 'cx-muted',
                   text:
                       'Use your keyboard or trackpad across linked computers. The cursor crosses an exposed monitor edge toward a linked computer. Drag screens to align the crossing.',
                 }),
                 el('div', {className: 'cx-action-bar'},
                    [dot, sharingState, onlineText, captureButton]),
                 noLinksNote,
                 captureError,
                 canvas.element,
                 el('section', {className: 'cx-section', attrs: {'aria-label': 'Linked computers'}},
                    [
                      el('div', {className: 'cx-subhead'},
                         [el('h3', {text: 'Linked computers'}), linksSummary]),
                      offlineNote,
                      rowsList,
                      noLinks,
                    ]),
                 el(
                     'section', {
                       className: 'cx-section cx-reset',
                       attrs: {'aria-label': 'Start pairing again'}
                     },
                     [
                       el('h3', {text: 'Start pairing again'}),
                       el('p', {
                         className: 'cx-muted',
                         text:
                             'Clear all paired computers and their saved arrangement on this computer, including offline and shared connections. Phone and tablet pairing and your decks stay saved.',
                       }),
                       resetOpen,
                       resetConfirm,
                       resetNotice,
                     ]),
                 el('section', {
                   className: 'cx-section cx-pairing',
                   attrs: {'aria-label': 'Link another computer'}
                 },
                    [
                      el('div', {className: 'cx-subhead'},
                         [el('h3', {text: 'Link another computer'}), freeText]),
                      el('p', {
                        className: 'cx-muted',
                        text: 'Show a pairing code on the other computer, then choose it here.'
                      }),
                      showPairingButton,
                      form,
                    ]),
               ]),
          ]);

  function render(state: ComputersState): void {
    const count = state.links.length;
    const online = onlineCount(state);
    const full = isFull(state);
    setText(linkedCount, `${count} / ${LINK_LIMIT} LINKED`);
    dot.classList.toggle('online', state.capture.enabled);
    setText(sharingState, sharingStateText(state.capture));
    setText(onlineText, `${online} online`);
    setText(captureButton, state.capture.enabled ? 'Stop sharing' : 'Enable cursor sharing');
    captureButton.disabled = state.busy || (!state.capture.enabled && !frame.platformKnown);
    setShown(noLinksNote, count === 0);
    showText(captureError, state.capture.error ?? null);

    canvas.update({
      layout: state.layout,
      links: state.links,
      topologies: state.topologies,
      localName: frame.localName,
      viewResets: state.viewResets,
    });

    setText(linksSummary, `${online} online · ${count} linked`);
    setShown(offlineNote, allOffline(state));
    updateRows(state.links, state);
    setShown(noLinks, count === 0);

    setText(resetGo, state.resetting ? 'Resetting…' : 'Clear all computer pairing');
    resetOpen.disabled = state.busy;
    resetGo.disabled = state.busy;
    resetCancel.disabled = state.busy;
    setShown(resetConfirm, state.resetConfirmOpen);
    showText(resetNotice, state.resetNotice);

    setText(freeText, `${LINK_LIMIT - count} available`);
    showPairingButton.disabled = state.busy;
    setShown(manualFields, state.manualMode);
    setShown(nearbyMode, !state.manualMode);
    syncValue(addressInput, state.address);
    syncValue(codeInput, state.securityCode);
    syncValue(pinInput, state.pin);
    for (const input of [addressInput, codeInput, pinInput]) input.disabled = state.busy || full;
    setText(refresh, state.searching ? 'Searching…' : 'Refresh');
    refresh.disabled = state.searching || state.busy;
    updateNearby(newNearby(state), state);
    showText(nearbyEmpty, nearbyEmptyText(state));
    setShown(compare, state.selectedNearbyId !== null);
    // The other computer shows its code in upper case; the fingerprint may arrive in either.
    setText(pickedCode, formatSecurityCode(state.securityCode.toUpperCase()));
    codesMatch.checked = state.codesMatch;
    codesMatch.disabled = state.busy || full;
    const reason = pairingHint(state);
    submitText.textContent = state.resetting ? 'Resetting…' :
        state.busy                           ? 'Linking...' :
                                               'Link computer ';
    submit.disabled = state.busy || reason !== null;
    showText(hint, state.busy ? null : reason);
    setText(modeSwitch, state.manualMode ? 'Choose a nearby computer' : 'Enter IP address instead');
    modeSwitch.disabled = state.busy;
    showText(formError, state.error);
  }

  model.subscribe(render);
  render(model.state);
  model.open();
  return {
    element,
    update(state) {
      pairingOpen = state.pairingSession !== null;
      const next = frameValues(state);
      if (next.localName === frame.localName && next.platformKnown === frame.platformKnown) return;
      frame = next;
      render(model.state);
    },
    destroy() {
      model.close();
      canvas.destroy?.();
    },
  };
}
