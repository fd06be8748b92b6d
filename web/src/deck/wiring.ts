// The frame's side of the deck: the editor's inputs built from the interface state and the
// desktop commands. Every change goes into `snapshot` at once and then through the save queue;
// a failed save lands in `deckError`, which the next change clears.
import type {AnalyticsParams} from '../analytics';
import type {Invoke} from '../bridge';
import {assetUrl} from '../endpoint';
import type {DeckAction, Profile} from '../records';
import type {Store} from '../state';
import type {Deck} from './operations';
import {createDeckSaves, type DeckSaves} from './saves';

export interface ChosenApplication {
  path: string;
  displayName: string;
  iconAssetId?: string;
}

export interface DeckFrameActions {
  applyDeckChange(profiles: Profile[], activeProfileId: string): void;
  testDeckAction(action: DeckAction): Promise<void>;
  pickApplication(): Promise<ChosenApplication|null>;
  assetUrl(assetId: string): string|null;
}

export interface DeckWiringDeps {
  store: Store;
  invoke: Invoke;
  trackEvent: (name: string, params?: AnalyticsParams) => void;
  log: (text: string, error: unknown) => void;
}

export interface DeckWiring {
  actions: DeckFrameActions;
  saves: DeckSaves;
}

export function createDeckWiring(deps: DeckWiringDeps): DeckWiring {
  const {store, invoke} = deps;
  const saves = createDeckSaves({
    save: (deck: Deck) => invoke(
        'save_deck_config', {profiles: deck.profiles, activeProfileId: deck.activeProfileId}),
    show: (deck) => {
      const snapshot = store.get().snapshot ?? {};
      store.update({
        deckError: null,
        snapshot: {...snapshot, profiles: deck.profiles, activeProfileId: deck.activeProfileId},
      });
    },
    showError: (deckError) => store.update({deckError}),
    log: deps.log,
  });
  return {
    saves,
    actions: {
      applyDeckChange: (profiles, activeProfileId) => saves.apply({profiles, activeProfileId}),
      async testDeckAction(action) {
        await invoke('test_deck_action', {action});
        deps.trackEvent('tessarix_deck_action', {action_type: action.type, source: 'desktop_test'});
      },
      pickApplication: () => invoke<ChosenApplication|null>('choose_application', {}),
      assetUrl: (assetId) => assetUrl(store.get().endpoint, assetId),
    },
  };
}
