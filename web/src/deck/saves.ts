// The deck's way to the desktop: every change is shown at once and then saved through
// `save_deck_config`, one call at a time. A change made while a save runs waits in a single
// pending slot, a newer one replacing it, so a burst goes out as its first and its last state
// and saves never overtake each other.
import type {Deck} from './operations';

export const DECK_SAVE_FAILED_LOG = 'Failed to save deck configuration';
export const DECK_SAVE_FAILED_PREFIX = 'Deck changes could not be saved: ';

export interface DeckSaveDeps {
  save: (deck: Deck) => Promise<unknown>;
  // The deck as shown changes at once, and any earlier save error goes with it.
  show: (deck: Deck) => void;
  showError: (text: string) => void;
  log: (text: string, error: unknown) => void;
}

export interface DeckSaves {
  apply(deck: Deck): void;
  // Resolves once no save is running and none is pending (for tests and shutdown).
  idle(): Promise<void>;
}

function errorText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

export function createDeckSaves(deps: DeckSaveDeps): DeckSaves {
  let pending: Deck|null = null;
  let running: Promise<void>|null = null;

  const loop = async () => {
    while (pending) {
      const deck = pending;
      pending = null;
      try {
        await deps.save(deck);
      } catch (reason) {
        deps.log(DECK_SAVE_FAILED_LOG, reason);
        deps.showError(DECK_SAVE_FAILED_PREFIX + errorText(reason));
      }
    }
  };

  const flush = () => {
    if (running) return;
    running = loop().finally(() => {
      running = null;
      if (pending) flush();
    });
  };

  return {
    apply(deck) {
      deps.show(deck);
      pending = deck;
      flush();
    },
    async idle() {
      while (running) await running;
    },
  };
}
