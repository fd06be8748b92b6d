// What one message of the companion server changes in the interface state. Pure: the session
// parses the text, applies the change and makes the one follow-up read a message may ask for.
import type {Deck} from './deck/operations';
import {isRecord, type CameraEvent, type DisplaySession, type Profile, type StateSnapshot} from './records';
import type {InterfaceState} from './state';

// Whether the deck that a "state.patch" carries is shown; the deck saves decide, as the patch of
// an earlier save must not take back a later edit.
export type DeckPatchFilter = (deck: Deck) => boolean;

const TAKE_EVERY_DECK: DeckPatchFilter = () => true;

export const DECK_ACTION_FAILED = 'A deck action failed.';
export const UNNAMED_PAIRED_DEVICE = 'Mobile device';
export const UNKNOWN_PAIRED_PLATFORM = 'mobile';

export interface MessageEffect {
  change: Partial<InterfaceState>;
  // "display.status" without a session list: the current list has to be read from the desktop.
  readSecondScreenStatus: boolean;
}

const NOTHING: MessageEffect = {
  change: {},
  readSecondScreenStatus: false
};

function changeOnly(change: Partial<InterfaceState>): MessageEffect {
  return {change, readSecondScreenStatus: false};
}

function stateMember(message: Record<string, unknown>): Record<string, unknown> {
  const state = message.state;
  if (!isRecord(state)) throw new Error(`${String(message.type)} carries no state object`);
  return state;
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function textOf(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

// The patch without its deck when `takesDeck` refuses the deck (null when nothing is left);
// its other parts still count. A patch that only picks a page carries no activeProfileId: its
// deck keeps the one shown.
function filteredPatch(
    snapshot: StateSnapshot, patch: Record<string, unknown>,
    takesDeck: DeckPatchFilter): Record<string, unknown>|null {
  if (!Array.isArray(patch.profiles)) return patch;
  const deck: Deck = {
    profiles: patch.profiles as Profile[],
    activeProfileId: typeof patch.activeProfileId === 'string' ? patch.activeProfileId :
                                                                 snapshot.activeProfileId ?? '',
  };
  if (takesDeck(deck)) return patch;
  const rest = {...patch};
  delete rest.profiles;
  delete rest.activeProfileId;
  return Object.keys(rest).length > 0 ? rest : null;
}

// Throws on a message that cannot be read; the session logs and drops it.
export function desktopMessageEffect(
    state: InterfaceState, message: unknown,
    takesDeck: DeckPatchFilter = TAKE_EVERY_DECK): MessageEffect {
  if (!isRecord(message)) return NOTHING;
  switch (message.type) {
    case 'state.snapshot':
      return changeOnly({snapshot: stateMember(message) as StateSnapshot});
    case 'state.patch': {
      const patch = stateMember(message);
      if (!state.snapshot) return NOTHING;
      const kept = filteredPatch(state.snapshot, patch, takesDeck);
      if (!kept) return NOTHING;
      return changeOnly({snapshot: {...state.snapshot, ...kept}});
    }
    case 'pairing.success': {
      const device = isRecord(message.device) ? message.device : {};
      return changeOnly({
        pairingNotice: {
          name: trimmedText(device.name) || UNNAMED_PAIRED_DEVICE,
          platform: trimmedText(device.platform) || UNKNOWN_PAIRED_PLATFORM,
        },
      });
    }
    case 'error':
      if (!textOf(message.code).startsWith('deck_action')) return NOTHING;
      return changeOnly({deckError: textOf(message.message) || DECK_ACTION_FAILED});
    case 'display.status':
      if (Array.isArray(message.sessions)) {
        return changeOnly({displaySessions: message.sessions as DisplaySession[]});
      }
      return {change: {}, readSecondScreenStatus: true};
    case 'camera.status':
      // Without the mark it is a phone's own camera status, not the desktop receiver's.
      if (message.desktopOnly !== true) return NOTHING;
      return changeOnly({cameraEvent: message as CameraEvent});
    default:
      return NOTHING;
  }
}
