// The frame that the USB help and the Second Screen driver guide share with the feature set-up
// dialog: its header, a backdrop that closes on a press outside, Escape on the document, and a
// layer that builds the dialog when it opens, drops it when it closes and gives the focus back.
import {preflightIcon} from '../preflight/icons';
import type {InterfaceState} from '../state';
import {el, type Component} from '../ui/dom';

export interface DialogHeader {
  header: HTMLElement;
  closeButton: HTMLButtonElement;
}

export function dialogHeader(
    picture: SVGElement, eyebrow: string, title: string, titleId: string, closeLabel: string,
    close: () => void): DialogHeader {
  const closeButton =
      el('button', {className: 'fs-close', attrs: {type: 'button', 'aria-label': closeLabel}},
         [preflightIcon('close')]);
  closeButton.addEventListener('click', close);
  const header = el('header', {className: 'fs-header'}, [
    el('span', {className: 'fs-header-icon'}, [picture]),
    el('div', {className: 'fs-heading'},
       [
         el('p', {className: 'fs-platform', text: eyebrow}),
         el('h2', {className: 'fs-title', text: title, attrs: {id: titleId}}),
       ]),
    closeButton,
  ]);
  return {header, closeButton};
}

export interface ModalDialog {
  element: HTMLElement;
  dialog: HTMLElement;
  // Removes the document's Escape listener.
  stop(): void;
}

// `close` is asked on a press outside and on Escape; it decides itself whether to close.
export function modalDialog(
    className: string, titleId: string, parts: Node[], close: () => void): ModalDialog {
  const dialog =
      el('div', {
        className: `fs-dialog ${className}`,
        attrs: {role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId},
      },
         parts);
  dialog.addEventListener('mousedown', (event) => event.stopPropagation());
  const element = el('div', {className: 'fs-backdrop'}, [dialog]);
  element.addEventListener('mousedown', (event) => {
    if (event.target === element) close();
  });
  // On the document, so that Escape works after a click on the dialog's text took the focus away.
  const onEscape = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    close();
  };
  document.addEventListener('keydown', onEscape);
  return {element, dialog, stop: () => document.removeEventListener('keydown', onEscape)};
}

export interface OpenDialog extends Component<InterfaceState> {
  // Takes the focus when the dialog opens.
  focusStart: HTMLElement;
  destroy(): void;
}

// The dialog exists only while `isOpen`; each opening builds it afresh.
export function dialogLayer(
    className: string, isOpen: (state: InterfaceState) => boolean,
    build: (state: InterfaceState) => OpenDialog): Component<InterfaceState> {
  const element = el('div', {className});
  let dialog: OpenDialog|null = null;
  let returnFocus: HTMLElement|null = null;
  return {
    element,
    update(state) {
      if (!isOpen(state)) {
        if (!dialog) return;
        dialog.destroy();
        element.replaceChildren();
        dialog = null;
        const target = returnFocus;
        returnFocus = null;
        if (target?.isConnected) target.focus();
        return;
      }
      if (!dialog) {
        returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        dialog = build(state);
        element.replaceChildren(dialog.element);
        dialog.update(state);
        dialog.focusStart.focus();
        return;
      }
      dialog.update(state);
    },
  };
}
