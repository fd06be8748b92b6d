// What one message of the companion server changes in the interface state. Pure: the session
// parses the text, applies the change and makes the one follow-up read a message may ask for.
import {isRecord, type CameraEvent, type DisplaySession, type StateSnapshot} from './records';
import type {InterfaceState} from './state';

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

// Throws on a message that cannot be read; the session logs and drops it.
export function desktopMessageEffect(state: InterfaceState, message: unknown): MessageEffect {
  if (!isRecord(message)) return NOTHING;
  switch (message.type) {
    case 'state.snapshot':
      return changeOnly({snapshot: stateMember(message) as StateSnapshot});
    case 'state.patch': {
      const patch = stateMember(message);
      if (!state.snapshot) return NOTHING;
      return changeOnly({snapshot: {...state.snapshot, ...patch}});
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
