// The one action a button editor knows: the types offered and their groups, the action a new
// type starts from, when an action is complete enough to save or test, and its trimmed form.
// Pure; the desktop applies its own rules again when it stores or runs an action.
import type {DeckAction, Profile} from '../records';

export interface ActionTypeOption {
  value: string;
  text: string;
}

export interface ActionTypeGroup {
  label: string;
  options: readonly ActionTypeOption[];
}

export const actionTypeGroups: readonly ActionTypeGroup[] = [
  {
    label: 'Keyboard and apps',
    options: [
      {value: 'hotkey', text: 'Keyboard shortcut'},
      {value: 'open_app', text: 'Open application'},
      {value: 'open_url', text: 'Open website'},
    ],
  },
  {
    label: 'Media',
    options: [
      {value: 'media_play_pause', text: 'Play / pause'},
      {value: 'media_previous', text: 'Previous track'},
      {value: 'media_next', text: 'Next track'},
      {value: 'volume_mute', text: 'Mute'},
      {value: 'volume_down', text: 'Volume down'},
      {value: 'volume_up', text: 'Volume up'},
    ],
  },
  {
    label: 'Navigation',
    options: [
      {value: 'page_switch', text: 'Switch page'},
      {value: 'profile_switch', text: 'Switch profile'},
    ],
  },
  {
    label: 'OBS Studio',
    options: [
      {value: 'obs_scene_switch', text: 'OBS: Switch Scene'},
      {value: 'obs_source_toggle', text: 'OBS: Toggle Source'},
      {value: 'obs_record_toggle', text: 'OBS: Toggle Recording'},
      {value: 'obs_stream_toggle', text: 'OBS: Toggle Streaming'},
      {value: 'obs_mute_toggle', text: 'OBS: Toggle Audio Mute'},
    ],
  },
];

export const MODIFIER_KEYS: readonly string[] = ['primary', 'control', 'alt', 'shift', 'meta'];

export function isModifierKey(name: string): boolean { return MODIFIER_KEYS.includes(name); }

export function defaultActionFor(
    type: string, profiles: readonly Profile[], activeProfile: Profile|null): DeckAction {
  switch (type) {
    case 'hotkey':
      return {type, keys: ['primary', 'z']};
    case 'open_app':
      return {type, path: '', args: []};
    case 'open_url':
      return {type, url: 'https://'};
    case 'page_switch':
      return {type, pageId: activeProfile?.pages[0]?.id ?? ''};
    case 'profile_switch':
      return {type, profileId: profiles[0]?.id ?? ''};
    case 'obs_scene_switch':
      return {type, sceneName: 'Scene'};
    case 'obs_source_toggle':
      return {type, sceneName: 'Scene', sourceName: 'Source'};
    case 'obs_mute_toggle':
      return {type, inputName: 'Mic/Aux'};
    default:
      return {type};
  }
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

// Only an absolute http or https address counts: "javascript:", "file:" and the like are never
// complete, so the editor neither saves nor tests them.
export function isWebAddress(text: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(text);
  } catch {
    return false;
  }
  return (parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.host !== '';
}

export function isActionComplete(action: DeckAction): boolean {
  switch (action.type) {
    case 'hotkey': {
      const keys = Array.isArray(action['keys']) ? action['keys'] : [];
      return keys.some((key) => typeof key === 'string' && !isModifierKey(key));
    }
    case 'open_app':
      return trimmedText(action['path']) !== '';
    case 'open_url':
      return isWebAddress(trimmedText(action['url']));
    case 'obs_scene_switch':
      return trimmedText(action['sceneName']) !== '';
    case 'obs_source_toggle':
      return trimmedText(action['sceneName']) !== '' && trimmedText(action['sourceName']) !== '';
    case 'obs_mute_toggle':
      return trimmedText(action['inputName']) !== '';
    default:
      return true;
  }
}

const TRIMMED_FIELDS: Readonly<Record<string, readonly string[]>> = {
  open_app: ['path'],
  open_url: ['url'],
  obs_scene_switch: ['sceneName'],
  obs_source_toggle: ['sceneName', 'sourceName'],
  obs_mute_toggle: ['inputName'],
};

export function normalizeAction(action: DeckAction): DeckAction {
  const fields = TRIMMED_FIELDS[action.type];
  if (!fields) return action;
  const next: DeckAction = {...action};
  for (const field of fields) {
    const value = next[field];
    if (typeof value === 'string') next[field] = value.trim();
  }
  return next;
}
