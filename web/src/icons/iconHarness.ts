// The page's hook for the browser tests of the icons: no screen of the icon folder stands on its
// own (the Deck screen and the button editor use it), so the tests reach the renderer, the icon
// component and the photo cropper through this one global and click the cropper's own controls.
import {assetUrl} from '../endpoint';
import type {Store} from '../state';
import {el} from '../ui/dom';
import {createDeckAppIcon} from './deckAppIcon';
import {deckIconRenderer} from './deckIconRenderer';
import {createPhotoCropModal} from './photoCropModal';

export interface IconSpec {
  glyph: string;
  color: string;
  endColor?: string;
}

export interface IconHarness {
  // Renders and stores each icon, then shows them from the asset route; answers the identifiers.
  showIcons(specs: IconSpec[]): Promise<string[]>;
  // Opens the cropper on a picture's address; `applied` gets the identifier that "Apply" stored.
  openPhotoCrop(source: string, label: string): void;
  applied: string[];
}

export function exposeIconHarness(target: object, store: Store): void {
  const urlOf = (id: string) => assetUrl(store.get().endpoint, id);
  let modal: ReturnType<typeof createPhotoCropModal>|null = null;
  const harness: IconHarness = {
    applied: [],
    async showIcons(specs) {
      const ids: string[] = [];
      for (const spec of specs)
        ids.push(await deckIconRenderer.ensureCustomIcon(spec.glyph, spec.color, spec.endColor));
      const grid = el('div', {className: 'deck-icon-harness'});
      // Over the frame, so that a screenshot shows the icons at the window's size.
      Object.assign(grid.style, {
        position: 'fixed',
        inset: '0',
        zIndex: '40',
        display: 'flex',
        flexWrap: 'wrap',
        gap: '14px',
        alignContent: 'flex-start',
        padding: '16px',
        overflow: 'auto',
        background: '#090a0d',
      });
      ids.forEach((id, index) => {
        const color = specs[index]?.color ?? '#28282b';
        const icon = createDeckAppIcon(
            {button: {iconAssetId: id, label: id, color, actions: []}, assetUrl: urlOf, size: 96});
        const glyphOnly = createDeckAppIcon({
          button: {
            iconAssetId: `builtin:${specs[index]?.glyph ?? 'pointer'}`,
            label: id,
            color,
            actions: []
          },
          assetUrl: urlOf,
          size: 96,
        });
        const cell =
            el('div', {className: 'deck-icon-harness-cell'}, [icon.element, glyphOnly.element]);
        Object.assign(cell.style, {display: 'flex', gap: '6px'});
        grid.append(cell);
      });
      document.body.append(grid);
      return ids;
    },
    openPhotoCrop(source, label) {
      const props = {
        open: true,
        imageSource: source,
        buttonLabel: label,
        onApply: (id: string) => harness.applied.push(id),
        onClose: () => modal?.update({...props, open: false}),
      };
      if (!modal) {
        modal = createPhotoCropModal(props);
        document.body.append(modal.element);
      }
      modal.update(props);
    },
  };
  Object.assign(target, {__tessarixIcons: harness});
}
