// The deck's record constructors with fresh identifiers, the templates of a new profile, page and
// button, and the ready-made profiles of the "New profile" dialog (`deckPresets`).
import {guessIconId} from '../icons/iconIds';
import type {DeckAction, DeckButton, DeckPage, Profile} from '../records';

export interface DeckPreset {
  id: string;
  name: string;
  description: string;
  accent: string;
  build: () => Profile;
}

// The random part tells apart identifiers made within one millisecond.
export function makeDeckId(prefix: string): string {
  return `${prefix}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

export function makeButton(
    prefix: string, label: string, color: string, action: DeckAction): DeckButton {
  return {
    id: makeDeckId(`${prefix}-button`),
    label,
    iconAssetId: `builtin:${guessIconId(label, action)}`,
    color,
    actions: [action],
  };
}

export function makeHotkeyButton(
    prefix: string, label: string, keys: string[], color = '#28282b'): DeckButton {
  return makeButton(prefix, label, color, {type: 'hotkey', keys});
}

export function makePage(
    prefix: string, name: string, columns: number, buttons: DeckButton[]): DeckPage {
  return {id: makeDeckId(`${prefix}-page`), name, columns, buttons};
}

export function makeProfile(prefix: string, name: string, pages: DeckPage[]): Profile {
  return {id: makeDeckId(`${prefix}-profile`), name, activePageId: pages[0]?.id ?? '', pages};
}

export function newButton(): DeckButton {
  return makeHotkeyButton('custom', 'New Button', ['space'], '#28282b');
}

export function newPage(name = 'New Page'): DeckPage {
  return makePage('custom', name, 4, [newButton()]);
}

export function blankProfile(): Profile {
  return makeProfile('custom', 'Custom Profile', [
    makePage(
        'custom', 'Main', 4, [makeHotkeyButton('custom', 'Undo', ['primary', 'z'], '#713033')]),
  ]);
}

// A preset button in the tables below: keys ("primary+shift+z") make a hotkey button, an action
// object a button of that action.
type Entry = readonly [label: string, keysOrAction: string|DeckAction, color: string];
interface PageSpec {
  prefix: string;
  name: string;
  entries: readonly Entry[];
}

// "+" alone is a key of its own (Figma's "Zoom In"), so a lone "+" is not split.
function keysOf(text: string): string[] { return text === '+' ? ['+'] : text.split('+'); }

function buttonOf(prefix: string, [label, keysOrAction, color]: Entry): DeckButton {
  if (typeof keysOrAction === 'string')
    return makeHotkeyButton(prefix, label, keysOf(keysOrAction), color);
  return makeButton(prefix, label, color, keysOrAction);
}

function buildPreset(prefix: string, name: string, pages: readonly PageSpec[]): Profile {
  return makeProfile(
      prefix, name,
      pages.map(
          (page) => makePage(
              page.prefix, page.name, 4, page.entries.map((entry) => buttonOf(prefix, entry)))));
}

const mute = (inputName: string): DeckAction => ({type: 'obs_mute_toggle', inputName});
const scene = (sceneName: string): DeckAction => ({type: 'obs_scene_switch', sceneName});
const plain = (type: string): DeckAction => ({type});

const OBS_PAGES: readonly PageSpec[] = [
  {
    prefix: 'obs-stream',
    name: 'Stream & Record',
    entries: [
      ['Record', plain('obs_record_toggle'), '#b91c1c'],
      ['Stream', plain('obs_stream_toggle'), '#7c3aed'],
      ['Mic Mute', mute('Mic/Aux'), '#2563eb'],
      ['Desktop Mute', mute('Desktop Audio'), '#059669'],
      ['Main Scene', scene('Main'), '#1d4ed8'],
      ['Camera', scene('Camera'), '#0284c7'],
      ['BRB', scene('BRB'), '#d97706'],
      ['Webcam', {type: 'obs_source_toggle', sceneName: 'Main', sourceName: 'Webcam'}, '#475569'],
    ],
  },
  {
    prefix: 'obs-audio',
    name: 'Audio & Scenes',
    entries: [
      ['Mic Mute', mute('Mic/Aux'), '#2563eb'],
      ['Desktop Mute', mute('Desktop Audio'), '#059669'],
      ['Game Audio', mute('Game Audio'), '#0891b2'],
      ['Music', mute('Music'), '#4f46e5'],
      ['Starting', scene('Starting Soon'), '#9333ea'],
      ['Live Scene', scene('Main'), '#1d4ed8'],
      ['Intermission', scene('Intermission'), '#d97706'],
      ['Ending', scene('Ending'), '#b91c1c'],
    ],
  },
];

const POWER_PAGES: readonly PageSpec[] = [
  {
    prefix: 'power-nav',
    name: 'Navigation',
    entries: [
      ['Copy', 'primary+c', '#29435c'],
      ['Paste', 'primary+v', '#29435c'],
      ['Undo', 'primary+z', '#713033'],
      ['Redo', 'primary+shift+z', '#713033'],
      ['Find', 'primary+f', '#315642'],
      ['Save', 'primary+s', '#315642'],
      ['New Tab', 'primary+t', '#4b3b69'],
      ['Close Tab', 'primary+w', '#4b3b69'],
    ],
  },
  {
    prefix: 'power-system',
    name: 'System',
    entries: [
      ['Play / Pause', plain('media_play_pause'), '#8a1a1d'],
      ['Previous', plain('media_previous'), '#303033'],
      ['Next', plain('media_next'), '#303033'],
      ['Mute', plain('volume_mute'), '#713033'],
      ['Volume Down', plain('volume_down'), '#29435c'],
      ['Volume Up', plain('volume_up'), '#29435c'],
      ['Screenshot', 'primary+shift+4', '#315642'],
      ['App Switcher', 'primary+tab', '#4b3b69'],
    ],
  },
];

const FIGMA_PAGES: readonly PageSpec[] = [
  {
    prefix: 'figma-tools',
    name: 'Tools',
    entries: [
      ['Move', 'v', '#8a1a1d'],
      ['Frame', 'f', '#8a1a1d'],
      ['Text', 't', '#315642'],
      ['Pen', 'p', '#315642'],
      ['Rectangle', 'r', '#29435c'],
      ['Ellipse', 'o', '#29435c'],
      ['Hand', 'h', '#4b3b69'],
      ['Comments', 'c', '#4b3b69'],
    ],
  },
  {
    prefix: 'figma-edit',
    name: 'Edit',
    entries: [
      ['Undo', 'primary+z', '#713033'],
      ['Redo', 'primary+shift+z', '#713033'],
      ['Duplicate', 'primary+d', '#315642'],
      ['Group', 'primary+g', '#315642'],
      ['Quick Actions', 'primary+/', '#8a1a1d'],
      ['Show UI', 'primary+\\', '#29435c'],
      ['Zoom In', '+', '#4b3b69'],
      ['Zoom Out', '-', '#4b3b69'],
    ],
  },
  {
    prefix: 'figma-arrange',
    name: 'Arrange',
    entries: [
      ['Bring Forward', ']', '#29435c'],
      ['Send Backward', '[', '#29435c'],
      ['Bring Front', 'primary+]', '#713033'],
      ['Send Back', 'primary+[', '#713033'],
      ['Outline', 'primary+shift+o', '#315642'],
      ['Flatten', 'primary+e', '#315642'],
      ['Components', 'alt+2', '#4b3b69'],
      ['Layers', 'alt+1', '#4b3b69'],
    ],
  },
];

const RESOLVE_PAGES: readonly PageSpec[] = [
  {
    prefix: 'resolve-edit',
    name: 'Edit',
    entries: [
      ['Selection', 'a', '#29435c'],
      ['Blade', 'b', '#8a1a1d'],
      ['Split Clip', 'primary+b', '#8a1a1d'],
      ['Trim Edit', 't', '#315642'],
      ['Undo', 'primary+z', '#713033'],
      ['Redo', 'primary+shift+z', '#713033'],
      ['Copy', 'primary+c', '#4b3b69'],
      ['Paste', 'primary+v', '#4b3b69'],
    ],
  },
  {
    prefix: 'resolve-play',
    name: 'Playback',
    entries: [
      ['Play / Stop', 'space', '#8a1a1d'],
      ['Reverse', 'j', '#29435c'],
      ['Pause', 'k', '#29435c'],
      ['Forward', 'l', '#29435c'],
      ['Prev Frame', 'left', '#315642'],
      ['Next Frame', 'right', '#315642'],
      ['Mark In', 'i', '#4b3b69'],
      ['Mark Out', 'o', '#4b3b69'],
    ],
  },
  {
    prefix: 'resolve-workspace',
    name: 'Workspace',
    entries: [
      ['Edit Page', 'shift+4', '#29435c'],
      ['Fusion Page', 'shift+5', '#4b3b69'],
      ['Color Page', 'shift+6', '#713033'],
      ['Fairlight', 'shift+7', '#315642'],
      ['Deliver', 'shift+8', '#8a1a1d'],
      ['Full Screen', 'primary+f', '#29435c'],
      ['Save', 'primary+s', '#315642'],
      ['Project Manager', 'shift+1', '#4b3b69'],
    ],
  },
];

const PHOTOSHOP_PAGES: readonly PageSpec[] = [
  {
    prefix: 'photoshop-tools',
    name: 'Tools',
    entries: [
      ['Move', 'v', '#29435c'],
      ['Marquee', 'm', '#29435c'],
      ['Lasso', 'l', '#315642'],
      ['Object Select', 'w', '#315642'],
      ['Crop', 'c', '#713033'],
      ['Brush', 'b', '#8a1a1d'],
      ['Clone Stamp', 's', '#4b3b69'],
      ['Eraser', 'e', '#4b3b69'],
      ['Gradient', 'g', '#315642'],
      ['Type', 't', '#29435c'],
      ['Pen', 'p', '#713033'],
      ['Zoom', 'z', '#8a1a1d'],
    ],
  },
  {
    prefix: 'photoshop-layers',
    name: 'Layers',
    entries: [
      ['New Layer', 'primary+shift+n', '#315642'],
      ['Duplicate Layer', 'primary+j', '#315642'],
      ['Group Layers', 'primary+g', '#4b3b69'],
      ['Merge Layers', 'primary+e', '#713033'],
      ['Bring Forward', 'primary+]', '#29435c'],
      ['Send Backward', 'primary+[', '#29435c'],
      ['Transform', 'primary+t', '#8a1a1d'],
      ['Deselect', 'primary+d', '#713033'],
    ],
  },
  {
    prefix: 'photoshop-edit',
    name: 'Edit',
    entries: [
      ['Undo', 'primary+z', '#713033'],
      ['Step Back', 'primary+alt+z', '#713033'],
      ['Save', 'primary+s', '#315642'],
      ['Save As', 'primary+shift+s', '#315642'],
      ['Fit Screen', 'primary+0', '#29435c'],
      ['100%', 'primary+1', '#29435c'],
      ['Preferences', 'primary+k', '#4b3b69'],
      ['Fill', 'shift+f5', '#8a1a1d'],
    ],
  },
];

export const deckPresets: readonly DeckPreset[] = [
  {
    id: 'obs',
    name: 'OBS Studio',
    description: 'Stream, recording, scenes, and audio controls',
    accent: '#e11d48',
    build: () => buildPreset('obs', 'OBS Studio', OBS_PAGES),
  },
  {
    id: 'power',
    name: 'Power User',
    description: 'Navigation, editing, windows, and media',
    accent: '#315642',
    build: () => buildPreset('power', 'Power User', POWER_PAGES),
  },
  {
    id: 'figma',
    name: 'Figma',
    description: 'Tools, editing, and object arrangement',
    accent: '#a63b40',
    build: () => buildPreset('figma', 'Figma', FIGMA_PAGES),
  },
  {
    id: 'resolve',
    name: 'DaVinci Resolve',
    description: 'Editing, playback, and workspace switching',
    accent: '#29435c',
    build: () => buildPreset('resolve', 'DaVinci Resolve', RESOLVE_PAGES),
  },
  {
    id: 'photoshop',
    name: 'Photoshop',
    description: 'Core tools, layers, and document actions',
    accent: '#4b3b69',
    build: () => buildPreset('photoshop', 'Photoshop', PHOTOSHOP_PAGES),
  },
];
