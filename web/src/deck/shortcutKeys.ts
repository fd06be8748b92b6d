// Key combinations as the desktop stores them (["primary", "shift", "z"]): reading them off
// keyboard events, joining and splitting them, their key-cap labels per layout, the modifier
// toggles, the key list and the ready-made shortcuts. Pure; the field and recorder use these.
import {isModifierKey} from './actionRules';

export type KeyboardPlatform = 'windows'|'linux'|'macos';

// The canonical order in which a combination built by hand lists its modifiers.
const CANONICAL_MODIFIERS = ['primary', 'control', 'alt', 'shift', 'meta'];

export interface KeyCombinationParts {
  modifiers: string[];
  key: string|null;
}

export function splitKeyCombination(keys: readonly string[]): KeyCombinationParts {
  return {
    modifiers: keys.filter((name) => isModifierKey(name)),
    key: keys.find((name) => !isModifierKey(name)) ?? null,
  };
}

export function joinKeyCombination(modifiers: readonly string[], key: string|null): string[] {
  if (key === null) return [];
  const unique = [...new Set(modifiers)];
  unique.sort((a, b) => CANONICAL_MODIFIERS.indexOf(a) - CANONICAL_MODIFIERS.indexOf(b));
  return [...unique, key];
}

// The part of a KeyboardEvent that the recorder reads, so that tests can hand in plain objects.
export interface KeyEventFacts {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function eventModifiers(event: KeyEventFacts, macLayout: boolean): string[] {
  const names: string[] = [];
  if (macLayout) {
    if (event.metaKey) names.push('primary');
    if (event.ctrlKey) names.push('control');
  } else {
    if (event.ctrlKey) names.push('primary');
    if (event.metaKey) names.push('meta');
  }
  if (event.altKey) names.push('alt');
  if (event.shiftKey) names.push('shift');
  return names;
}

export const codeKeyNames: Readonly<Record<string, string>> = {
  Pause: 'pause',
  ScrollLock: 'scrolllock',
  PrintScreen: 'printscreen',
  Insert: 'insert',
  ContextMenu: 'contextmenu',
  Space: 'space',
  Enter: 'enter',
  NumpadEnter: 'numpad_enter',
  Tab: 'tab',
  Escape: 'escape',
  Backspace: 'backspace',
  Delete: 'delete',
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
  Home: 'home',
  End: 'end',
  PageUp: 'pageup',
  PageDown: 'pagedown',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  IntlBackslash: '\\',
  Semicolon: ';',
  Quote: '\'',
  Comma: ',',
  Period: '.',
  Slash: '/',
};

const MODIFIER_EVENT_KEYS = new Set(['Alt', 'AltGraph', 'Control', 'Meta', 'Shift']);

// By the physical key, so that Shift+1 is "1" and not "!"; other keys by the character typed.
export function eventKeyName(event: Pick<KeyEventFacts, 'key'|'code'>): string|null {
  if (MODIFIER_EVENT_KEYS.has(event.key)) return null;
  const code = event.code;
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1]!.toLowerCase();
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1]!;
  match = /^Numpad([0-9])$/.exec(code);
  if (match) return `numpad_${match[1]!}`;
  match = /^F([1-9]|1[0-2])$/.exec(code);
  if (match) return `f${match[1]!}`;
  if (Object.hasOwn(codeKeyNames, code)) return codeKeyNames[code]!;
  if ([...event.key].length === 1) return event.key.toLowerCase();
  return null;
}

export function eventKeyCombination(event: KeyEventFacts, macLayout: boolean): string[]|null {
  const key = eventKeyName(event);
  if (key === null) return null;
  return [...eventModifiers(event, macLayout), key];
}

const ARROWS: Readonly<Record<string, string>> = {
  up: '↑',
  down: '↓',
  left: '←',
  right: '→'
};

const PC_LABELS: Readonly<Record<string, string>> = {
  primary: 'Ctrl',
  control: 'Ctrl',
  meta: 'Win',
  alt: 'Alt',
  shift: 'Shift',
  space: 'Space',
  enter: 'Enter',
  escape: 'Esc',
  backspace: 'Backspace',
  delete: 'Del',
  printscreen: 'PrtScn',
  insert: 'Ins',
  home: 'Home',
  end: 'End',
  pageup: 'Page Up',
  pagedown: 'Page Down',
  ...ARROWS,
};

const MAC_LABELS: Readonly<Record<string, string>> = {
  ...PC_LABELS,
  primary: '⌘',
  control: '⌃',
  meta: '⌘',
  alt: '⌥',
  shift: '⇧',
  enter: 'Return',
  backspace: 'Delete',
  delete: 'Fwd Delete',
  insert: 'Insert',
};

export function keyDisplayLabel(name: string, platform: KeyboardPlatform): string {
  if (name.startsWith('numpad_')) {
    const rest = name.slice('numpad_'.length).replaceAll('_', ' ');
    return `Num ${rest.charAt(0).toUpperCase()}${rest.slice(1)}`;
  }
  if (platform === 'linux' && name === 'meta') return 'Super';
  const table = platform === 'macos' ? MAC_LABELS : PC_LABELS;
  if (Object.hasOwn(table, name)) return table[name]!;
  return name.toUpperCase();
}

export function detectKeyboardPlatform(userAgent: string, platform: string): KeyboardPlatform {
  const texts = [userAgent, platform];
  if (texts.some((text) => /win/i.test(text))) return 'windows';
  if (texts.some((text) => text.includes('Linux'))) return 'linux';
  return 'macos';
}

export interface ModifierToggle {
  id: string;
  symbol: string;
  label: string;
}

export function modifierToggles(platform: KeyboardPlatform): ModifierToggle[] {
  switch (platform) {
    case 'windows':
      return [
        {id: 'primary', symbol: 'Ctrl', label: 'Ctrl'},
        {id: 'meta', symbol: '⊞', label: 'Win'},
        {id: 'alt', symbol: 'Alt', label: 'Alt'},
        {id: 'shift', symbol: '⇧', label: 'Shift'},
      ];
    case 'linux':
      return [
        {id: 'primary', symbol: 'Ctrl', label: 'Ctrl'},
        {id: 'meta', symbol: '', label: 'Super'},
        {id: 'alt', symbol: 'Alt', label: 'Alt'},
        {id: 'shift', symbol: '⇧', label: 'Shift'},
      ];
    case 'macos':
      return [
        {id: 'primary', symbol: '⌘', label: 'Cmd'},
        {id: 'shift', symbol: '⇧', label: 'Shift'},
        {id: 'alt', symbol: '⌥', label: 'Option'},
        {id: 'control', symbol: '⌃', label: 'Ctrl'},
      ];
  }
}

// What a toggle shows: its symbol only where it adds something to the label.
export function toggleSymbol(toggle: ModifierToggle): string|null {
  return toggle.symbol !== '' && toggle.symbol !== toggle.label ? toggle.symbol : null;
}

export function toggleTooltip(toggle: ModifierToggle): string {
  return `Toggle ${toggle.label} modifier`;
}

// Editing by hand. Without a key, the modifiers are reported alone in the order they were toggled.
export function toggleModifier(keys: readonly string[], modifier: string): string[] {
  const {modifiers, key} = splitKeyCombination(keys);
  const next = modifiers.includes(modifier) ? modifiers.filter((name) => name !== modifier) :
                                              [...modifiers, modifier];
  return key === null ? next : joinKeyCombination(next, key);
}

// The key list's first entry; choosing it removes the key.
export const NO_KEY_TEXT = 'Choose key...';
export const NO_KEY_VALUE = '';

export function chooseKey(keys: readonly string[], value: string): string[] {
  const {modifiers} = splitKeyCombination(keys);
  if (value === NO_KEY_VALUE) return modifiers;
  return joinKeyCombination(modifiers, value);
}

export interface KeyOption {
  value: string;
  label: string;
}

export interface KeyOptionGroup {
  label: string;
  options: KeyOption[];
}

const range = (from: number, to: number) =>
    Array.from({length: to - from + 1}, (_, index) => from + index);

export function keyOptionGroups(platform: KeyboardPlatform): KeyOptionGroup[] {
  const mac = platform === 'macos';
  const letters = [...'abcdefghijklmnopqrstuvwxyz'];
  const navigation: KeyOption[] = [
    {value: 'space', label: 'Space'},
    {value: 'enter', label: mac ? 'Return (↵)' : 'Enter'},
    {value: 'tab', label: 'Tab'},
    {value: 'escape', label: 'Escape (Esc)'},
    {value: 'backspace', label: mac ? 'Delete (⌫)' : 'Backspace'},
    {value: 'delete', label: mac ? 'Forward Delete (⌦)' : 'Delete (Del)'},
    ...(mac ? [] :
              [
                {value: 'printscreen', label: 'Print Screen (PrtScn)'},
                {value: 'insert', label: 'Insert (Ins)'},
              ]),
    {value: 'up', label: 'Up Arrow (↑)'},
    {value: 'down', label: 'Down Arrow (↓)'},
    {value: 'left', label: 'Left Arrow (←)'},
    {value: 'right', label: 'Right Arrow (→)'},
    {value: 'home', label: 'Home'},
    {value: 'end', label: 'End'},
    {value: 'pageup', label: 'Page Up'},
    {value: 'pagedown', label: 'Page Down'},
  ];
  return [
    {
      label: 'Numbers',
      options: [...range(1, 9), 0].map((digit) => ({value: String(digit), label: String(digit)})),
    },
    {
      label: 'Letters',
      options: letters.map((letter) => ({value: letter, label: letter.toUpperCase()}))
    },
    {label: 'Function Keys', options: range(1, 12).map((n) => ({value: `f${n}`, label: `F${n}`}))},
    {label: mac ? 'Navigation & Editing' : 'Navigation & System', options: navigation},
    {
      label: 'Symbols & Punctuation',
      options: [
        {value: '-', label: 'Minus (-)'},
        {value: '=', label: 'Equals (=)'},
        {value: '[', label: 'Left Bracket ([)'},
        {value: ']', label: 'Right Bracket (])'},
        {value: '\\', label: 'Backslash (\\)'},
        {value: ';', label: 'Semicolon (;)'},
        {value: '\'', label: 'Quote (\')'},
        {value: ',', label: 'Comma (,)'},
        {value: '.', label: 'Period (.)'},
        {value: '/', label: 'Slash (/)'},
        {value: '`', label: mac ? 'Backtick / Tilde (`)' : 'Grave Accent (`)'},
      ],
    },
    {
      label: 'Numpad',
      options: [
        ...range(0, 9).map((digit) => ({value: `numpad_${digit}`, label: `Num ${digit}`})),
        {value: 'numpad_add', label: 'Num +'},
        {value: 'numpad_subtract', label: 'Num -'},
        {value: 'numpad_multiply', label: 'Num *'},
        {value: 'numpad_divide', label: 'Num /'},
        {value: 'numpad_enter', label: 'Num Enter'},
        {value: 'numpad_decimal', label: 'Num .'},
      ],
    },
  ];
}

export interface ShortcutPreset {
  id: string;
  text: string;
  keys: string[];
}

export const NO_PRESET_TEXT = 'Choose preset...';

const preset = (id: string, text: string, ...keys: string[]): ShortcutPreset => ({id, text, keys});

const WINDOWS_PRESETS: readonly ShortcutPreset[] = [
  preset('snipping_tool', 'Snipping Tool (Screenshot) - Win+Shift+S', 'meta', 'shift', 's'),
  preset('screenshot_printscreen', 'Screenshot Full - PrtScn', 'printscreen'),
  preset('screenshot_window', 'Screenshot Active Window - Alt+PrtScn', 'alt', 'printscreen'),
  preset('windows_search', 'Windows Search - Win+S', 'meta', 's'),
  preset('task_manager', 'Task Manager - Ctrl+Shift+Esc', 'primary', 'shift', 'escape'),
  preset('file_explorer', 'File Explorer - Win+E', 'meta', 'e'),
  preset('show_desktop', 'Show Desktop - Win+D', 'meta', 'd'),
  preset('lock_workstation', 'Lock PC - Win+L', 'meta', 'l'),
  preset('emoji_picker', 'Emoji Picker - Win+.', 'meta', '.'),
  preset('copy', 'Copy - Ctrl+C', 'primary', 'c'),
  preset('paste', 'Paste - Ctrl+V', 'primary', 'v'),
  preset('undo', 'Undo - Ctrl+Z', 'primary', 'z'),
  preset('redo', 'Redo - Ctrl+Y', 'primary', 'y'),
  preset('close_tab', 'Close Tab/Window - Ctrl+W', 'primary', 'w'),
  preset('close_app', 'Close Application - Alt+F4', 'alt', 'f4'),
  preset('select_all', 'Select All - Ctrl+A', 'primary', 'a'),
  preset('save', 'Save - Ctrl+S', 'primary', 's'),
  preset('find', 'Find - Ctrl+F', 'primary', 'f'),
];

const LINUX_PRESETS: readonly ShortcutPreset[] = [
  preset('screenshot_tool', 'Screenshot Tool - PrtScn', 'printscreen'),
  preset('applications', 'Show Applications - Super+A', 'meta', 'a'),
  preset('terminal', 'Open Terminal - Ctrl+Alt+T', 'primary', 'alt', 't'),
  preset('app_switcher', 'Switch Applications - Alt+Tab', 'alt', 'tab'),
  preset('lock_screen', 'Lock Screen - Super+L', 'meta', 'l'),
  preset('maximize', 'Maximize Window - Super+↑', 'meta', 'up'),
  preset('restore', 'Restore Window - Super+↓', 'meta', 'down'),
  preset('workspace_left', 'Previous Workspace - Ctrl+Alt+←', 'primary', 'alt', 'left'),
  preset('workspace_right', 'Next Workspace - Ctrl+Alt+→', 'primary', 'alt', 'right'),
  preset('copy', 'Copy - Ctrl+C', 'primary', 'c'),
  preset('paste', 'Paste - Ctrl+V', 'primary', 'v'),
  preset('undo', 'Undo - Ctrl+Z', 'primary', 'z'),
  preset('redo', 'Redo - Ctrl+Shift+Z', 'primary', 'shift', 'z'),
  preset('close_tab', 'Close Tab - Ctrl+W', 'primary', 'w'),
  preset('close_app', 'Close Application - Alt+F4', 'alt', 'f4'),
  preset('select_all', 'Select All - Ctrl+A', 'primary', 'a'),
  preset('save', 'Save - Ctrl+S', 'primary', 's'),
  preset('find', 'Find - Ctrl+F', 'primary', 'f'),
];

const MAC_PRESETS: readonly ShortcutPreset[] = [
  preset('screenshot_selection', 'Screenshot (Selection) - ⌘⇧4', 'primary', 'shift', '4'),
  preset('screenshot_full', 'Screenshot (Full Screen) - ⌘⇧3', 'primary', 'shift', '3'),
  preset('spotlight', 'Spotlight Search - ⌘Space', 'primary', 'space'),
  preset('copy', 'Copy - ⌘C', 'primary', 'c'),
  preset('paste', 'Paste - ⌘V', 'primary', 'v'),
  preset('undo', 'Undo - ⌘Z', 'primary', 'z'),
  preset('redo', 'Redo - ⌘⇧Z', 'primary', 'shift', 'z'),
  preset('close_tab', 'Close Tab/Window - ⌘W', 'primary', 'w'),
  preset('quit_app', 'Quit Application - ⌘Q', 'primary', 'q'),
  preset('select_all', 'Select All - ⌘A', 'primary', 'a'),
  preset('save', 'Save - ⌘S', 'primary', 's'),
  preset('find', 'Find - ⌘F', 'primary', 'f'),
  preset('force_quit', 'Force Quit Dialog - ⌘⌥Esc', 'primary', 'alt', 'escape'),
  preset('lock_screen', 'Lock Screen - ⌘⌃Q', 'primary', 'control', 'q'),
];

export function shortcutPresets(platform: KeyboardPlatform): readonly ShortcutPreset[] {
  switch (platform) {
    case 'windows':
      return WINDOWS_PRESETS;
    case 'linux':
      return LINUX_PRESETS;
    case 'macos':
      return MAC_PRESETS;
  }
}

export interface LayoutChoice {
  platform: KeyboardPlatform;
  text: string;
  tooltip: string;
}

export const layoutChoices: readonly LayoutChoice[] = [
  {platform: 'macos', text: '\uF8FF Mac', tooltip: 'Switch to macOS key layout & presets'},
  {platform: 'windows', text: '⊞ Win', tooltip: 'Switch to Windows key layout & presets'},
  {
    platform: 'linux',
    text: 'Ubuntu / Linux',
    tooltip: 'Switch to Ubuntu / Linux key layout & GNOME presets'
  },
];

// The recorder button's face: key caps and an optional trailing hint, or a sentence alone.
export interface RecorderFace {
  caps: string[];
  hint: string|null;
}

export function recorderFace(
    keys: readonly string[], recording: boolean, liveModifiers: readonly string[],
    platform: KeyboardPlatform): RecorderFace {
  const caps = (names: readonly string[]) => names.map((name) => keyDisplayLabel(name, platform));
  if (recording) {
    if (liveModifiers.length === 0) return {caps: [], hint: 'Recording... press keys'};
    return {caps: caps(liveModifiers), hint: '+ key...'};
  }
  if (keys.length === 0) return {caps: [], hint: 'Click to record or select below'};
  const {key} = splitKeyCombination(keys);
  return {caps: caps(keys), hint: key === null ? '+ key...' : null};
}

export function recorderTooltip(recording: boolean): string {
  return recording ? 'Recording... Press keys or Esc to cancel' : 'Click to record via keyboard';
}
