// The OBS connection dialog "OBS Studio Integration Guide": the status card, the websocket form and
// the per-platform guide. It stays in the frame's layers for the life of the window and is only
// shown or hidden, so the form keeps what the user typed between openings.
import './obs.css';

import type {DesktopActions} from '../desktop';
import type {ObsState} from '../records';
import type {InterfaceState} from '../state';
import {statusIcon} from '../status/statusIcons';
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {icon} from '../ui/icons';
import type {ObsDialogModel, ObsForm} from './obsDialogModel';
import {PASSWORD_PLACEHOLDER, STORED_PASSWORD_PLACEHOLDER} from './obsDialogModel';
import {DECK_ACTION_CARDS, obsStatusLine, obsStatusTag, obsStatusTitle, PLATFORM_CHOICES, PLATFORM_GUIDES, saveMessageIsError, TOOLS_MENU, TOOLS_MENU_ITEM, type GuidePlatform, type MenuDrawing, type Run} from './obsGuide';

function button(className: string, text: string, onClick: () => void): HTMLButtonElement {
  const element = el('button', {className, text, attrs: {type: 'button'}});
  element.addEventListener('click', onClick);
  return element;
}

function runs(paragraph: readonly Run[]): Node[] {
  return paragraph.map((run) => {
    if (run.style === 'bold') return el('strong', {text: run.text});
    if (run.style === 'em') return el('em', {text: run.text});
    if (run.style === 'code') return el('code', {text: run.text});
    return document.createTextNode(run.text);
  });
}

function section(title: string, children: Node[], extra?: HTMLElement): HTMLElement {
  const heading =
      el('div', {className: 'obs-section-head'},
         [el('h3', {className: 'obs-section-title', text: title}), ...(extra ? [extra] : [])]);
  return el('section', {className: 'obs-section'}, [heading, ...children]);
}

function menuDrawing(menu: MenuDrawing): HTMLElement {
  const parts: HTMLElement[] = [el('p', {className: 'obs-menu-line'}, runs(menu.line))];
  const window = el('div', {className: 'obs-menu-window', attrs: {'aria-hidden': 'true'}});
  if (menu.titleBar !== null) {
    window.append(el('div', {className: 'obs-menu-titlebar'}, [
      el('span', {className: 'obs-menu-title', text: menu.titleBar}),
      el('span', {className: 'obs-menu-controls'},
         ['—', '☐', '✕'].map((mark) => el('span', {className: 'obs-menu-control', text: mark}))),
    ]));
  }
  const strip = el('div', {className: 'obs-menu-strip'});
  for (const item of menu.strip) {
    const tools = item === TOOLS_MENU_ITEM;
    const entry = el(
        'span', {className: tools ? 'obs-menu-item obs-menu-tools' : 'obs-menu-item', text: item});
    if (tools) {
      entry.append(el('span', {className: 'obs-menu-dropdown'}, [
        el('span', {className: 'obs-menu-entry dimmed', text: TOOLS_MENU.dimmed}),
        el('span', {className: 'obs-menu-entry marked', text: TOOLS_MENU.marked}),
      ]));
    }
    strip.append(entry);
  }
  window.append(strip, el('div', {className: 'obs-menu-canvas'}));
  parts.push(window);
  return el('div', {className: 'obs-menu'}, parts);
}

interface Guide {
  element: HTMLElement;
  show(platform: GuidePlatform): void;
}

function createGuide(): Guide {
  const element = el('div', {className: 'obs-guide'});
  let shown: GuidePlatform|null = null;
  return {
    element,
    show(platform) {
      if (platform === shown) return;
      shown = platform;
      const guide = PLATFORM_GUIDES[platform];
      const steps =
          el('ol', {className: 'obs-steps'},
             guide.steps.map((step, index) => el('li', {className: 'obs-step'}, [
                               el('span', {className: 'obs-step-number', text: String(index + 1)}),
                               el('p', {className: 'obs-step-text'},
                                  [el('strong', {text: step.lead}), el('br'), ...runs(step.text)]),
                             ])));
      const tips = el(
          'ul', {className: 'obs-tips'}, guide.tips.map((tip) => el('li', {className: 'obs-tip'}, [
                                                          el('strong', {text: tip.title}),
                                                          ...runs(tip.text),
                                                        ])));
      element.replaceChildren(
          section(
              guide.menuHeading, [menuDrawing(guide.menu)],
              el('span', {className: 'obs-pill', text: guide.menuPill})),
          section(guide.walkthroughHeading, [steps]),
          section(guide.tipsHeading, [tips]),
      );
    },
  };
}

interface FormView {
  element: HTMLFormElement;
  update(form: Readonly<ObsForm>): void;
}

function createForm(model: ObsDialogModel): FormView {
  const host = el('input', {
    className: 'obs-input',
    attrs: {
      type: 'text',
      id: 'obs-host',
      placeholder: '127.0.0.1',
      spellcheck: 'false',
      autocomplete: 'off'
    },
  });
  host.addEventListener('input', () => model.setHost(host.value));
  const port = el('input', {
    className: 'obs-input',
    attrs: {type: 'number', id: 'obs-port', placeholder: '4455', min: '1', max: '65535'},
  });
  port.addEventListener('input', () => model.setPort(port.value));
  const password = el('input', {
    className: 'obs-input',
    attrs: {type: 'password', id: 'obs-password', autocomplete: 'new-password'},
  });
  password.addEventListener('input', () => model.setPassword(password.value));
  const toggle = el('button', {className: 'obs-reveal', attrs: {type: 'button'}});
  toggle.addEventListener('click', () => model.togglePasswordVisible());
  const remove = button('obs-remove-password', 'Remove saved password', () => {
    if (!element.reportValidity()) return;
    void model.removeStoredPassword();
  });
  const message = el('p', {className: 'obs-message'});
  const submit = el('button', {className: 'obs-button obs-primary', attrs: {type: 'submit'}});
  const field = (label: string, id: string, control: HTMLElement) =>
      el('div', {className: 'obs-field'},
         [el('label', {className: 'obs-label', text: label, attrs: {for: id}}), control]);
  const element = el('form', {className: 'obs-form'}, [
    el('div', {className: 'obs-field-row'},
       [
         field('Server Host / IP', 'obs-host', host),
         field('Port', 'obs-port', port),
       ]),
    field(
        'Server Password', 'obs-password',
        el('div', {className: 'obs-password-row'}, [password, toggle])),
    remove,
    el('p', {className: 'obs-hint'},
       [
         document.createTextNode('Matches your OBS Studio settings in '),
         el('em', {text: 'Tools → WebSocket Server Settings'}),
         document.createTextNode('.'),
       ]),
    message,
    submit,
  ]);
  // The browser's own field check runs before this: only a valid form reaches the save.
  element.addEventListener('submit', (event) => {
    event.preventDefault();
    void model.save();
  });
  let shownVisible: boolean|null = null;
  return {
    element,
    update(form) {
      if (host.value !== form.host) host.value = form.host;
      if (port.value !== form.port) port.value = form.port;
      if (password.value !== form.password) password.value = form.password;
      setAttr(
          password, 'placeholder',
          form.passwordStored ? STORED_PASSWORD_PLACEHOLDER : PASSWORD_PLACEHOLDER);
      if (shownVisible !== form.passwordVisible) {
        shownVisible = form.passwordVisible;
        setAttr(password, 'type', form.passwordVisible ? 'text' : 'password');
        const label = form.passwordVisible ? 'Hide password' : 'Show password';
        setAttr(toggle, 'aria-label', label);
        setAttr(toggle, 'title', label);
        toggle.replaceChildren(statusIcon(form.passwordVisible ? 'eyeOff' : 'eye', 16));
      }
      setShown(remove, form.passwordStored);
      remove.disabled = form.saving;
      const text = form.message ?? '';
      setShown(message, text !== '');
      setText(message, text);
      const failed = text !== '' && saveMessageIsError(text);
      message.classList.toggle('error', failed);
      message.classList.toggle('success', text !== '' && !failed);
      setAttr(message, 'role', text === '' ? null : failed ? 'alert' : 'status');
      setText(submit, form.saving ? 'Connecting...' : 'Save & Connect');
      submit.disabled = form.saving;
    },
  };
}

export function createObsDialog(actions: DesktopActions): Component<InterfaceState> {
  const model = actions.obsDialog;
  const close = () => actions.closeObsDialog();

  const platformButtons = PLATFORM_CHOICES.map((choice) => {
    const element =
        button('obs-platform', choice.label, () => model.chooseGuidePlatform(choice.platform));
    return {platform: choice.platform, element};
  });
  const closeButton = el(
      'button', {className: 'obs-close', attrs: {type: 'button', 'aria-label': 'Close OBS guide'}},
      [icon('close', 18)]);
  closeButton.addEventListener('click', close);
  const header = el('header', {className: 'obs-header'}, [
    el('span', {className: 'obs-header-icon'}, [statusIcon('radio', 22)]),
    el('div', {className: 'obs-heading'},
       [
         el('h2', {
           className: 'obs-title',
           text: 'OBS Studio Integration Guide',
           attrs: {id: 'obs-title'}
         }),
         el('p', {
           className: 'obs-subtitle',
           text:
               'Control live streams, recordings, scenes, and audio sources from your Tessarix devices'
         }),
       ]),
    el('div', {
      className: 'obs-platforms',
      attrs: {role: 'group', 'aria-label': 'Select Operating System'}
    },
       platformButtons.map((choice) => choice.element)),
    closeButton,
  ]);

  const cardTitle = el('strong', {className: 'obs-card-title'});
  const cardTag = el('span', {className: 'obs-tag'});
  const cardLine = el('p', {className: 'obs-card-line'});
  const card = el('div', {className: 'obs-card'}, [
    el('span', {className: 'obs-card-icon'}, [statusIcon('radio', 20)]),
    el('div', {className: 'obs-card-text'},
       [el('div', {className: 'obs-card-head'}, [cardTitle, cardTag]), cardLine]),
  ]);

  const connectionBadge = el('span', {className: 'obs-pill'});
  const form = createForm(model);
  const guide = createGuide();
  const cards =
      el('div', {className: 'obs-actions'},
         DECK_ACTION_CARDS.map((entry) => el('div', {className: 'obs-action-card'}, [
                                 el('strong', {className: 'obs-action-title', text: entry.title}),
                                 el('p', {className: 'obs-action-text', text: entry.text}),
                               ])));

  const body = el('div', {className: 'obs-body'}, [
    card,
    section('WebSocket Connection & Authentication', [form.element], connectionBadge),
    guide.element,
    section('Supported Deck Actions', [cards]),
  ]);
  const footer = el('footer', {className: 'obs-footer'}, [
    button(
        'obs-button obs-secondary', 'Configure in Deck Editor',
        () => {
          actions.closeObsDialog();
          actions.selectScreen('deck');
        }),
    button('obs-button obs-primary', 'Close', close),
  ]);
  const dialog =
      el('div', {
        className: 'obs-dialog',
        attrs: {role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'obs-title'},
      },
         [header, body, footer]);
  dialog.addEventListener('mousedown', (event) => event.stopPropagation());
  const element = el('div', {className: 'obs-backdrop'}, [dialog]);
  element.addEventListener('mousedown', (event) => {
    if (event.target === element) close();
  });
  element.hidden = true;

  let obs: ObsState|undefined;
  let open = false;
  let shownPlatform: GuidePlatform|null = null;
  const render = () => {
    const fields = model.form;
    for (const choice of platformButtons) {
      const chosen = choice.platform === fields.guidePlatform;
      choice.element.classList.toggle('active', chosen);
      setAttr(choice.element, 'aria-pressed', String(chosen));
    }
    guide.show(fields.guidePlatform);
    if (open && shownPlatform !== fields.guidePlatform) body.scrollTop = 0;
    shownPlatform = fields.guidePlatform;
    const connected = obs?.isConnected === true;
    setText(cardTitle, obsStatusTitle(obs));
    const tag = obsStatusTag(obs);
    setText(cardTag, tag);
    cardTag.className = `obs-tag obs-tag-${tag.toLowerCase()}`;
    card.classList.toggle('connected', connected);
    setText(cardLine, obsStatusLine(obs, fields.host, fields.port));
    setText(connectionBadge, connected ? 'Connected' : 'Disconnected');
    connectionBadge.classList.toggle('ok', connected);
    form.update(fields);
  };
  model.subscribe(render);

  return {
    element,
    update(state) {
      obs = state.snapshot?.obs;
      const opening = state.obsOpen && !open;
      open = state.obsOpen;
      setShown(element, open);
      model.follow(state);
      render();
      if (opening) {
        body.scrollTop = 0;
        closeButton.focus();
      }
    },
  };
}
