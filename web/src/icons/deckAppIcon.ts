// A deck button's icon as the deck and the editors show it (`DeckAppIcon`): the image of its
// `iconAssetId` from the companion's asset route, or its glyph drawn in the button's colour.
import type {DeckButton} from '../records';
import {el, setText, type Component} from '../ui/dom';

export interface DeckAppIconProps {
  button: Pick<DeckButton, 'iconAssetId'|'label'|'color'|'actions'>;
  // The address of an asset id (Part of the session helpers: `assetUrl`); null without endpoint.
  assetUrl: (assetId: string) => string | null;
  // The side in CSS pixels.
  size: number;
}

// Until the icon work lands: a tile in the button's colour with the label's first letter.
export function createDeckAppIcon(initial: DeckAppIconProps): Component<DeckAppIconProps> {
  const element = el('span', {className: 'deck-app-icon', attrs: {'aria-hidden': 'true'}});
  const update = (props: DeckAppIconProps) => {
    element.style.width = `${props.size}px`;
    element.style.height = `${props.size}px`;
    element.style.background = props.button.color;
    setText(element, props.button.label.trim().charAt(0).toUpperCase());
  };
  update(initial);
  return {element, update};
}
