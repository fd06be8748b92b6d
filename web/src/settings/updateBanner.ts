// The update reminder: a banner at the bottom right, just above the footer bar, while the latest
// check found an update worth showing. A required update is an alert and cannot be put off; an
// available one is a polite status with "Remind me tomorrow".
import type {DesktopActions} from '../desktop';
import {preflightIcon} from '../preflight/icons';
import type {InterfaceState} from '../state';
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {icon} from '../ui/icons';
import {updateReminderText} from './settingsText';
import './settings.css';

function buildBanner(actions: DesktopActions): Component<InterfaceState> {
  const settings = actions.settings;
  const title = el('strong', {className: 'st-update-title'});
  const sentence = el('p', {className: 'st-update-line'});
  const error = el('p', {className: 'st-error', attrs: {role: 'alert'}});
  const open = el('button', {className: 'st-button st-primary', attrs: {type: 'button'}});
  open.addEventListener('click', () => void settings.openUpdate());
  const snooze =
      el('button', {
        className: 'st-close st-update-snooze',
        attrs: {type: 'button', 'aria-label': 'Remind me tomorrow', title: 'Remind me tomorrow'},
      },
         [icon('close')]);
  snooze.addEventListener('click', () => settings.snooze());
  const element = el('div', {className: 'st-update'}, [
    el('span', {className: 'st-update-icon'}, [preflightIcon('download')]),
    el('div', {className: 'st-update-main'}, [title, sentence, error, open]),
    snooze,
  ]);
  return {
    element,
    update(state) {
      const notice = state.updateNotice;
      if (!notice) return;
      const text = updateReminderText(notice, state.updateBusy);
      setAttr(element, 'role', text.role);
      setAttr(element, 'aria-live', text.role === 'alert' ? 'assertive' : 'polite');
      setText(title, text.title);
      setText(sentence, text.sentence);
      setShown(error, state.updateError !== null);
      setText(error, state.updateError ?? '');
      setText(open, text.button);
      open.disabled = state.updateBusy;
      setShown(snooze, text.closable);
    },
  };
}

export function createUpdateBanner(actions: DesktopActions): Component<InterfaceState> {
  const element = el('div', {className: 'st-update-layer'});
  let banner: Component<InterfaceState>|null = null;
  return {
    element,
    update(state) {
      if (!state.updateNotice) {
        if (banner) element.replaceChildren();
        banner = null;
        return;
      }
      if (!banner) {
        banner = buildBanner(actions);
        element.replaceChildren(banner.element);
      }
      banner.update(state);
    },
  };
}
