// The frame's side of the deck: the editor's inputs built from the interface state and the
// desktop commands. Every change goes into `snapshot` at once and then through the save queue;
// a failed save lands in `deckError`, which the next change clears.
import type {AnalyticsParams} from '../analytics';
import type {Invoke} from '../bridge';
import {assetUrl} from '../endpoint';
import type {DeckAction, Profile} from '../records';
import type {Store} from '../state';
import type {Deck} from './operations';
import {mergeMigratedIcons} from './iconMerge';
import {createDeckSaves, type DeckSaves} from './saves';

export const DECK_ICON_MIGRATION_FAILED = 'Deck icon migration failed';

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

// The one-time move of a deck's icons to stored images (the icon work's `migrateDeckIcons`):
// answers the migrated profiles, or null when no button's `iconAssetId` changed.
export type DeckIconMigration = (profiles: Profile[]) => Promise<Profile[]|null>;

export interface DeckWiringDeps {
  store: Store;
  // Until the icon work provides it, decks are shown with the icons they have.
  migrateDeckIcons?: DeckIconMigration;
  invoke: Invoke;
  trackEvent: (name: string, params?: AnalyticsParams) => void;
  log: (text: string, error: unknown) => void;
}

export interface DeckWiring {
  actions: DeckFrameActions;
  saves: DeckSaves;
  // Watches for the first snapshot with a deck, to run the icon migration once; answers the
  // function that stops watching.
  start(): () => void;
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
  const actions: DeckFrameActions = {
    applyDeckChange: (profiles, activeProfileId) => saves.apply({profiles, activeProfileId}),
    async testDeckAction(action) {
      await invoke('test_deck_action', {action});
      deps.trackEvent('tessarix_deck_action', {action_type: action.type, source: 'desktop_test'});
    },
    pickApplication: () => invoke<ChosenApplication|null>('choose_application', {}),
    assetUrl: (assetId) => assetUrl(store.get().endpoint, assetId),
  };

  // Once for the life of the page; a failure leaves the icons as they are, noted in the console.
  let migrationStarted = false;
  const migrate = (migration: DeckIconMigration) => {
    const snapshot = store.get().snapshot;
    if (migrationStarted || !snapshot?.profiles) return;
    migrationStarted = true;
    const started = snapshot.profiles;
    const activeProfileId = snapshot.activeProfileId ?? '';
    migration(started).then((migrated) => {
      const now = store.get().snapshot;
      const merged = migrated && mergeMigratedIcons(started, migrated, now?.profiles ?? started);
      if (!merged) return;
      // The active profile of the start, unless the user has deleted it meanwhile.
      const kept = merged.some((profile) => profile.id === activeProfileId);
      actions.applyDeckChange(merged, kept ? activeProfileId : now?.activeProfileId ?? '');
    }, (reason) => deps.log(DECK_ICON_MIGRATION_FAILED, reason));
  };

  return {
    saves,
    actions,
    start() {
      const migration = deps.migrateDeckIcons;
      if (!migration) return () => {};
      migrate(migration);
      if (migrationStarted) return () => {};
      const stop = store.subscribe(() => {
        migrate(migration);
        if (migrationStarted) stop();
      });
      return stop;
    },
  };
}
