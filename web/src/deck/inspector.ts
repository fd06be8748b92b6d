// The right-hand side of the deck screen while no button is selected: a heading and the hint
// that selecting a button opens its editor.
import {el} from '../ui/dom';

export const INSPECTOR_HEADING = 'Button inspector';
export const INSPECTOR_HINT =
    'Select a button to edit its icon, label, color, action, and position.';

export function buildEmptyInspector(): HTMLElement {
  return el('aside', {className: 'deck-inspector deck-inspector-empty'}, [
    el('h3', {className: 'deck-inspector-heading', text: INSPECTOR_HEADING}),
    el('p', {className: 'deck-inspector-hint', text: INSPECTOR_HINT}),
  ]);
}
