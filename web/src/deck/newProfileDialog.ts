// The "New profile" dialog: a blank profile or one of the presets, each a card. Choosing one
// hands the built profile back; the backdrop and "Close" dismiss it.
import type {Profile} from '../records';
import {el} from '../ui/dom';
import {blankProfile, deckPresets} from './presets';

export interface ProfileTemplate {
  name: string;
  description: string;
  accent: string;
  build: () => Profile;
}

export const BLANK_TEMPLATE: ProfileTemplate = {
  name: 'Blank profile',
  description: 'Build a layout from scratch',
  accent: '#28282b',
  build: blankProfile,
};

export function profileTemplates(): ProfileTemplate[] { return [BLANK_TEMPLATE, ...deckPresets]; }

export function buildNewProfileDialog(
    onChoose: (profile: Profile) => void, onClose: () => void): HTMLElement {
  const cards = profileTemplates().map((template) => {
    const card = el('button', {className: 'deck-template', attrs: {type: 'button'}}, [
      el('span', {className: 'deck-template-accent'}),
      el('span', {className: 'deck-template-name', text: template.name}),
      el('span', {className: 'deck-template-description', text: template.description}),
    ]);
    card.style.setProperty('--deck-template-accent', template.accent);
    card.addEventListener('click', () => onChoose(template.build()));
    return card;
  });
  const close = el('button', {className: 'deck-control', text: 'Close', attrs: {type: 'button'}});
  close.addEventListener('click', onClose);
  const dialog =
      el('div', {
        className: 'deck-dialog',
        attrs: {role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'deck-dialog-heading'},
      },
         [
           el('div', {className: 'deck-dialog-head'},
              [
                el('h3', {text: 'New profile', attrs: {id: 'deck-dialog-heading'}}),
                close,
              ]),
           el('p', {className: 'deck-dialog-line', text: 'Start clean or use a shortcut layout.'}),
           el('div', {className: 'deck-templates'}, cards),
         ]);
  const backdrop = el('div', {className: 'deck-backdrop'}, [dialog]);
  backdrop.addEventListener('mousedown', (event) => {
    if (event.target === backdrop) onClose();
  });
  return backdrop;
}
