// The Second Screen tab of the Screen & Camera screen: the start mode for the next session, the
// sessions that phones started over the cable with their mode and stop, and the way to the driver
// guide. It keeps nothing of its own: the sessions, the start mode, the busy marks and the error
// live in the interface state.
import type {DesktopActions} from '../desktop';
import type {InterfaceState} from '../state';
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {icon} from '../ui/icons';
import {badgeText, mentionsDriver, modeButtons, sessionRow, slotsNote, startModeText, type SessionRow, type StartMode} from './secondScreenModel';
import './secondScreen.css';

function button(className: string, text: string, onClick: () => void): HTMLButtonElement {
  const element = el('button', {className, text, attrs: {type: 'button'}});
  element.addEventListener('click', onClick);
  return element;
}

// A single-choice group of Extended and Mirror; `mark` marks one of them, or neither.
function modeChoice(label: string, choose: (mode: StartMode) => void) {
  const extended = button('ss-choice', 'Extended', () => choose('extended'));
  const mirror = button('ss-choice', 'Mirror', () => choose('mirror'));
  for (const each of [extended, mirror]) each.setAttribute('role', 'radio');
  const element =
      el('div', {className: 'ss-choices', attrs: {role: 'radiogroup', 'aria-label': label}},
         [extended, mirror]);
  const mark = (mode: string|null) => {
    for (const [each, value] of [[extended, 'extended'], [mirror, 'mirror']] as const) {
      setAttr(each, 'aria-checked', String(mode === value));
      each.classList.toggle('active', mode === value);
    }
  };
  return {element, extended, mirror, mark};
}

interface RowView {
  row: SessionRow;
  index: number;
  pendingSessionIds: readonly string[];
}

function createSessionRow(actions: DesktopActions, sessionId: string): Component<RowView> {
  const {secondScreen} = actions;
  const number = el('span', {className: 'ss-number'});
  const name = el('strong', {className: 'ss-name'});
  const size = el('span', {className: 'ss-size'});
  const placement = el('span', {className: 'ss-placement'});
  const choice = modeChoice('', (mode) => void secondScreen.chooseSessionMode(sessionId, mode));
  const stop = button('ss-button danger', 'Stop', () => void secondScreen.stop(sessionId));
  const element = el('li', {className: 'ss-session'}, [
    number,
    el('span', {className: 'ss-session-icon'}, [icon('phone', 18)]),
    el('div', {className: 'ss-session-main'}, [name, size, placement]),
    choice.element,
    stop,
  ]);
  return {
    element,
    update({row, index, pendingSessionIds}) {
      setText(number, String(index + 1));
      setText(name, row.name);
      setText(size, row.size);
      setText(placement, row.placement);
      setAttr(choice.element, 'aria-label', row.groupLabel);
      const state = modeButtons(row, pendingSessionIds);
      choice.mark(state.extendedPressed ? 'extended' : state.mirrorPressed ? 'mirror' : null);
      choice.extended.disabled = state.extendedDisabled;
      choice.mirror.disabled = state.mirrorDisabled;
      stop.disabled = state.stopDisabled;
      setAttr(choice.extended, 'title', state.extendedTitle);
    },
  };
}

export function createSecondScreenPanel(actions: DesktopActions): Component<InterfaceState> {
  const {secondScreen} = actions;
  const badge = el('span', {className: 'dv-badge ss-badge'});
  const header = el('div', {className: 'ss-header'}, [
    el('div', {className: 'ss-heading'},
       [
         el('h2', {className: 'panel-heading', text: 'Second Screen'}),
         el('p', {
           className: 'ss-muted',
           text: 'Extend your workspace or mirror a display to your device.'
         }),
         el('span', {className: 'ss-label', text: 'WINDOWS · EXTENDED MODE EXPERIMENTAL'}),
       ]),
    button('ss-button secondary', 'Experimental setup guide', () => actions.openDriverGuide()),
    badge,
  ]);

  const startChoice =
      modeChoice('Second Screen start mode', (mode) => void secondScreen.chooseStartMode(mode));
  const startText = el('p', {className: 'ss-muted'});
  const startBlock = el('div', {className: 'ss-block'}, [
    el('h3', {className: 'ss-title', text: 'Start mode'}),
    startChoice.element,
    startText,
  ]);

  const empty = el('div', {className: 'ss-empty'}, [
    icon('usb', 24),
    el('strong', {text: 'Connect a mobile device by USB'}),
    el('p', {
      className: 'ss-muted',
      text:
          'Start Second Screen on your phone using the start mode selected above. Extended is the default; Mirror is available without a display driver.',
    }),
  ]);
  const rows = el('ol', {className: 'ss-sessions'});
  const note = el('p', {className: 'ss-note'});
  const errorText = el('p', {className: 'ss-error-text'});
  const errorGuide =
      button('ss-button secondary', 'Experimental setup guide', () => actions.openDriverGuide());
  const error =
      el('div', {className: 'alert ss-error', attrs: {role: 'alert'}}, [errorText, errorGuide]);

  const element = el(
      'section', {className: 'panel second-screen-panel', attrs: {'aria-label': 'Second Screen'}},
      [header, startBlock, empty, rows, note, error]);

  const rowById = new Map<string, Component<RowView>>();
  let shownOrder = '';

  return {
    element,
    update(state) {
      const view = state.secondScreen;
      const sessions = state.displaySessions.map(sessionRow);
      setText(badge, badgeText(sessions.length));
      badge.classList.toggle('ok', sessions.length > 0);
      startChoice.mark(view.startMode);
      setText(startText, startModeText(view.startMode));

      const ids = new Set(sessions.map((row) => row.sessionId));
      for (const [id, row] of rowById) {
        if (ids.has(id)) continue;
        row.element.remove();
        rowById.delete(id);
      }
      sessions.forEach((row, index) => {
        let component = rowById.get(row.sessionId);
        if (!component) {
          component = createSessionRow(actions, row.sessionId);
          rowById.set(row.sessionId, component);
        }
        component.update({row, index, pendingSessionIds: view.pendingSessionIds});
      });
      // Rows move only when the order changes, so a focused button keeps its focus.
      const order = sessions.map((row) => row.sessionId).join('\n');
      if (order !== shownOrder) {
        shownOrder = order;
        rows.replaceChildren(...sessions.map((row) => rowById.get(row.sessionId)!.element));
      }
      setShown(empty, sessions.length === 0);
      setShown(rows, sessions.length > 0);
      setText(note, slotsNote(sessions.length));
      setShown(error, view.error !== null);
      setText(errorText, view.error ?? '');
      setShown(errorGuide, mentionsDriver(view.error));
    },
  };
}
