// The deck's way to the desktop: every change is shown at once and then saved through
// `save_deck_config`, one call at a time. A change made while a save runs waits in a single
// pending slot, a newer one replacing it, so a burst goes out as its first and its last state
// and saves never overtake each other.
//
// Each accepted save comes back as a "state.patch" with the saved deck, over the desktop socket,
// which is not ordered with the save's reply: under load the patch of a save can arrive after
// the user's next edit. Shown, it would take that edit back off the screen, and the edits made on
// it would build on the earlier deck, so the queue decides which decks of the desktop are shown.
import type {Deck} from './operations';

export const DECK_SAVE_FAILED_LOG = 'Failed to save deck configuration';
export const DECK_SAVE_FAILED_PREFIX = 'Deck changes could not be saved: ';

// Saves whose patch has not been seen are kept for matching, up to this many: without a socket
// no patch ever comes.
const UNMATCHED_SAVES_KEPT = 32;

export interface DeckSaveDeps {
  save: (deck: Deck) => Promise<unknown>;
  // The deck as shown changes at once, and any earlier save error goes with it.
  show: (deck: Deck) => void;
  showError: (text: string) => void;
  log: (text: string, error: unknown) => void;
}

export interface DeckSaves {
  apply(deck: Deck): void;
  // A deck the desktop sent in a patch: answers whether the screen takes it. The patch of an
  // earlier save is not taken once a later edit exists, nor a deck from elsewhere that a save
  // still to be written replaces on the desktop.
  takesDesktopDeck(deck: Deck): boolean;
  // Resolves once no save is running and none is pending (for tests and shutdown).
  idle(): Promise<void>;
}

function errorText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The desktop writes a deck's keys in byte order and leaves out what is absent, so a deck is
// compared by a text of its keys in order.
function deckKey(deck: Deck): string {
  return JSON.stringify(
      {activeProfileId: deck.activeProfileId, profiles: deck.profiles},
      (_name, value: unknown) => isPlainObject(value) ?
          Object.fromEntries(
              Object.entries(value).sort(([a], [b]) => a < b ? -1 : a > b ? 1 : 0)) :
          value);
}

interface SentSave {
  deck: Deck;
  key: string;
}

export function createDeckSaves(deps: DeckSaveDeps): DeckSaves {
  let pending: Deck|null = null;
  let running: Promise<void>|null = null;
  // The deck of the running save, while it runs.
  let saving: Deck|null = null;
  // The deck of the newest edit.
  let latest: Deck|null = null;
  // Sent saves whose patch has not come yet, oldest first. The socket keeps the desktop's
  // order, so a patch of one of them also stands for the ones before it.
  let unmatched: SentSave[] = [];

  const loop = async () => {
    while (pending) {
      const deck = pending;
      pending = null;
      const sent = {deck, key: deckKey(deck)};
      unmatched.push(sent);
      if (unmatched.length > UNMATCHED_SAVES_KEPT) unmatched.shift();
      saving = deck;
      try {
        await deps.save(deck);
      } catch (reason) {
        // A refused or failed save sends no patch.
        unmatched = unmatched.filter((entry) => entry !== sent);
        deps.log(DECK_SAVE_FAILED_LOG, reason);
        deps.showError(DECK_SAVE_FAILED_PREFIX + errorText(reason));
      } finally {
        saving = null;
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
      latest = deck;
      deps.show(deck);
      pending = deck;
      flush();
    },
    takesDesktopDeck(deck) {
      const key = deckKey(deck);
      const index = unmatched.findIndex((entry) => entry.key === key);
      if (index >= 0) {
        const echoed = unmatched[index]!.deck;
        unmatched = unmatched.slice(index + 1);
        // Only the newest edit's own patch: it shows what the screen holds already, or brings
        // it back after a deck from elsewhere that the desktop had before this save.
        return echoed === latest;
      }
      // A deck from elsewhere (a phone's page choice, a pressed profile switch). A waiting save
      // goes out after it and replaces it; so does the running one while its patch is still to
      // come, as the desktop sends patches in the order it saved.
      if (pending) return false;
      return !(saving && unmatched.some((entry) => entry.deck === saving));
    },
    async idle() {
      while (running) await running;
    },
  };
}
