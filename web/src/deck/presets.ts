// The deck's record constructors, templates and preset profiles (`deckPresets`).
import type {DeckButton, DeckPage, Profile} from '../records';

export interface DeckPreset {
  id: string;
  name: string;
  description: string;
  accent: string;
  build: () => Profile;
}

// Until the preset work lands: the templates with fixed content and no presets.
function deckId(prefix: string): string {
  return `${prefix}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

export function newButton(): DeckButton {
  return {
    id: deckId('custom-button'),
    label: 'New Button',
    color: '#28282b',
    actions: [{type: 'hotkey', keys: ['space']}],
  };
}

export function newPage(name = 'New Page'): DeckPage {
  return {id: deckId('custom-page'), name, columns: 4, buttons: [newButton()]};
}

export function blankProfile(): Profile {
  const page = newPage('Main');
  return {id: deckId('custom-profile'), name: 'Custom Profile', activePageId: page.id, pages: [page]};
}

export const deckPresets: readonly DeckPreset[] = [];
