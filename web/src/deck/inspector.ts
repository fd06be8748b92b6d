// The right-hand side of the deck screen. The full button editor (label, action, icon, colour)
// comes with its own work; until then a selected button shows its label, its position controls
// and its delete button, which are the deck screen's own operations.
import type {DeckButton} from '../records';
import {el} from '../ui/dom';

export const INSPECTOR_HEADING = 'Button inspector';
export const INSPECTOR_HINT =
    'Select a button to edit its icon, label, color, action, and position.';

export interface InspectorProps {
  button: DeckButton|null;
  canMoveBack: boolean;
  canMoveForward: boolean;
  onMoveBack: () => void;
  onMoveForward: () => void;
  onDelete: () => void;
}

function actionButton(text: string, className: string, disabled: boolean, action: () => void) {
  const button = el('button', {className, text, attrs: {type: 'button'}});
  button.disabled = disabled;
  button.addEventListener('click', action);
  return button;
}

// Built anew for every selection, so nothing of one button carries over to the next.
export function buildInspector(props: InspectorProps): HTMLElement {
  const {button} = props;
  if (!button) {
    return el('aside', {className: 'deck-inspector deck-inspector-empty'}, [
      el('h3', {className: 'deck-inspector-heading', text: INSPECTOR_HEADING}),
      el('p', {className: 'deck-inspector-hint', text: INSPECTOR_HINT}),
    ]);
  }
  return el('aside', {className: 'deck-inspector', attrs: {'aria-label': 'Edit Button'}}, [
    el('div', {className: 'deck-inspector-head'},
       [
         el('h3', {className: 'deck-inspector-heading', text: 'Edit Button'}),
         actionButton('Delete button', 'deck-control deck-danger', false, props.onDelete),
       ]),
    el('p', {className: 'deck-inspector-label', text: button.label}),
    el('span', {className: 'deck-group-label', text: 'Position'}),
    el('div', {className: 'deck-inspector-position'},
       [
         actionButton('Move back', 'deck-control', !props.canMoveBack, props.onMoveBack),
         actionButton('Move forward', 'deck-control', !props.canMoveForward, props.onMoveForward),
       ]),
  ]);
}
