// A deck button's icon as the deck and the editors show it (`DeckAppIcon`): the image of its
// `iconAssetId` from the companion's asset route, or its glyph on a tile in the button's colour.
import type {DeckButton} from '../records';
import {el, setAttr, setShown, type Component} from '../ui/dom';
import {createDeckGlyph} from './deckGlyph';
import {guessIconId, parseIconAssetId} from './iconIds';

export interface DeckAppIconProps {
  button: Pick<DeckButton, 'iconAssetId'|'label'|'color'|'actions'>;
  // The address of an asset id (Part of the session helpers: `assetUrl`); null without endpoint.
  assetUrl: (assetId: string) => string | null;
  // The side in CSS pixels.
  size: number;
}

const DEFAULT_TILE_COLOR = '#e11d48';

// What the icon shows: an image address with the glyph to fall back on, or the glyph alone.
export function deckAppIconSource(props: DeckAppIconProps):
    {imageUrl: string|null; fallbackGlyph: string} {
  const id = props.button.iconAssetId;
  if (id?.startsWith('app-icon-')) {
    return {imageUrl: props.assetUrl(id), fallbackGlyph: parseIconAssetId(id)?.glyph ?? 'app'};
  }
  return {
    imageUrl: null,
    fallbackGlyph: id ?? guessIconId(props.button.label, props.button.actions[0])
  };
}

export function createDeckAppIcon(initial: DeckAppIconProps): Component<DeckAppIconProps> {
  const image = el('img', {className: 'deck-app-icon-image', attrs: {alt: '', draggable: 'false'}});
  image.crossOrigin = 'anonymous';
  const tile = el('span', {className: 'deck-app-icon-tile'});
  const element =
      el('span', {className: 'deck-app-icon', attrs: {'aria-hidden': 'true'}}, [image, tile]);
  // The address whose load failed: the tile stays until the address changes.
  let failedUrl: string|null = null;
  let shownUrl: string|null = null;
  let shownGlyph: string|null = null;
  let current = initial;

  const render = () => {
    const {imageUrl, fallbackGlyph} = deckAppIconSource(current);
    const size = `${current.size}px`;
    element.style.width = size;
    element.style.height = size;
    tile.style.setProperty('--deck-tile-color', current.button.color || DEFAULT_TILE_COLOR);
    const useImage = imageUrl !== null && imageUrl !== failedUrl;
    setShown(image, useImage);
    setShown(tile, !useImage);
    if (useImage && imageUrl !== shownUrl) {
      shownUrl = imageUrl;
      setAttr(image, 'src', imageUrl);
    }
    if (!useImage && fallbackGlyph !== shownGlyph) {
      shownGlyph = fallbackGlyph;
      const glyph = createDeckGlyph(fallbackGlyph, 30, 2.15);
      tile.replaceChildren(...(glyph ? [glyph] : []));
    }
  };

  image.addEventListener('error', () => {
    const url = image.getAttribute('src');
    if (url === null || url !== shownUrl) return;
    console.error('[DeckAppIcon] failed to load asset image:', url);
    failedUrl = url;
    render();
  });

  render();
  return {
    element,
    update(props) {
      const before = deckAppIconSource(current).imageUrl;
      current = props;
      if (deckAppIconSource(props).imageUrl !== before) failedUrl = null;
      render();
    },
  };
}
