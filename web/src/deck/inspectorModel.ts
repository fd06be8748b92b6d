// What the button editor edits, without the DOM: its starting state from a button, the button it
// would save, the delayed save of complete edits, the colour choices and the hex-field rule.
import type {Timers, TimerId} from '../timers';
import type {DeckAction, DeckButton} from '../records';
import {customIconFileName, glyphIdOf, guessIconId, parseCustomIconFileName, parseIconAssetId} from '../icons/iconIds';
import {isActionComplete, normalizeAction} from './actionRules';
import type {ChosenApplication} from './wiring';

export type ColorMode = 'solid'|'gradient';
export type SaveStatus = 'saved'|'saving'|'incomplete';
export type TestStatus = 'idle'|'testing'|'success'|'error';

export const LABEL_LIMIT = 32;
export const AUTOSAVE_DELAY_MS = 350;
export const DEFAULT_COLOR = '#24262e';
export const DEFAULT_START_COLOR = '#7928ca';
export const DEFAULT_END_COLOR = '#ff0080';
export const NEW_BUTTON_LABEL = 'New Button';

export const SAVE_STATUS_TEXT: Readonly<Record<SaveStatus, string>> = {
  saved: 'Saved',
  saving: 'Saving...',
  incomplete: 'Draft',
};

export const TESTING_TEXT = 'Testing action...';
export const TEST_DONE_TEXT = 'Action completed';
export const TEST_FAILED_TEXT = 'Action failed';
export const CHOOSER_FAILED_TEXT = 'Application chooser failed';

export interface InspectorDraft {
  label: string;
  action: DeckAction;
  glyph: string;
  colorMode: ColorMode;
  color: string;
  endColor: string;
  selectedIcon: string;
  appIcon: string|null;
  photoIcon: string|null;
}

export function initialDraft(button: DeckButton): InspectorDraft {
  const id = button.iconAssetId;
  const parsed = parseIconAssetId(id);
  const custom = parseCustomIconFileName(id);
  const action = button.actions[0] ?? {type: 'hotkey', keys: []};
  const isPicture = parsed?.kind === 'app' || parsed?.kind === 'photo';
  const glyph = (!isPicture && glyphIdOf(id)) || guessIconId(button.label, action);
  const colorMode: ColorMode = custom?.endColor ? 'gradient' : 'solid';
  const color = button.color || custom?.color || DEFAULT_COLOR;
  const endColor = custom?.endColor ?? DEFAULT_END_COLOR;
  return {
    label: button.label,
    action,
    glyph,
    colorMode,
    color,
    endColor,
    // A button without an icon names the one-colour icon of its glyph; the end colour counts only
    // in gradient mode, which such a button is not in.
    selectedIcon:
        id || customIconFileName(glyph, color, colorMode === 'gradient' ? endColor : null),
    appIcon: parsed?.kind === 'app' ? id! : null,
    photoIcon: parsed?.kind === 'photo' ? id! : null,
  };
}

export function editedButton(button: DeckButton, draft: InspectorDraft): DeckButton {
  return {
    ...button,
    label: draft.label.trim(),
    iconAssetId: draft.selectedIcon,
    color: draft.color,
    actions: [normalizeAction(draft.action)],
  };
}

export function isDraftComplete(draft: InspectorDraft): boolean {
  return draft.label.trim() !== '' && isActionComplete(draft.action);
}

// The parts whose change is a change of the button, as one comparable text.
export function buttonText(button: DeckButton): string {
  return JSON.stringify({
    label: button.label,
    iconAssetId: button.iconAssetId ?? null,
    color: button.color,
    actions: button.actions,
  });
}

// Whether the vector icon (rather than a photo or an application's icon) is the one in use.
export function vectorIconInUse(draft: InspectorDraft): boolean {
  const kind = parseIconAssetId(draft.selectedIcon)?.kind;
  return kind !== 'app' && kind !== 'photo';
}

// The end colour that a re-rendered icon takes: only a gradient has one.
export function renderedEndColor(draft: InspectorDraft): string|null {
  return draft.colorMode === 'gradient' ? draft.endColor : null;
}

// An application chosen for an "Open application" action: a fresh action, the application's name
// for a button that has no label of its own yet, and its icon when the desktop could store one.
export function withChosenApplication(
    draft: InspectorDraft, entry: ChosenApplication): InspectorDraft {
  const label = draft.label.trim();
  const next: InspectorDraft = {
    ...draft,
    action: {type: 'open_app', path: entry.path, args: []},
    label: label === '' || label === NEW_BUTTON_LABEL ? entry.displayName : draft.label,
  };
  if (entry.iconAssetId) {
    next.appIcon = entry.iconAssetId;
    next.selectedIcon = entry.iconAssetId;
  }
  return next;
}

export interface Autosave {
  readonly status: SaveStatus;
  // Called after every edit with the button as it would be saved.
  change(button: DeckButton, complete: boolean): void;
  // The inspector closes: an edit still waiting for its delay is saved now. Later calls are no-ops.
  close(): void;
}

export function createAutosave(
    initial: DeckButton, timers: Timers, onSave: (button: DeckButton) => void,
    onStatus: (status: SaveStatus) => void = () => {}): Autosave {
  let status: SaveStatus = 'saved';
  let savedText = buttonText(initial);
  let pending: DeckButton|null = null;
  let timer: TimerId|null = null;
  let closed = false;

  const setStatus = (next: SaveStatus) => {
    if (next === status) return;
    status = next;
    onStatus(next);
  };
  const clearTimer = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  const save = () => {
    clearTimer();
    const button = pending;
    pending = null;
    if (!button) return;
    savedText = buttonText(button);
    setStatus('saved');
    onSave(button);
  };

  return {
    get status() { return status; },
    change(button, complete) {
      if (closed) return;
      if (!complete) {
        clearTimer();
        pending = null;
        setStatus('incomplete');
        return;
      }
      if (buttonText(button) === savedText) {
        clearTimer();
        pending = null;
        setStatus('saved');
        return;
      }
      clearTimer();
      pending = button;
      setStatus('saving');
      timer = timers.setTimeout(save, AUTOSAVE_DELAY_MS);
    },
    close() {
      if (closed) return;
      closed = true;
      save();
    },
  };
}

export interface PaletteColor {
  label: string;
  color: string;
}

export const buttonColorPalette: readonly PaletteColor[] = [
  {label: 'Obsidian', color: '#24262e'},
  {label: 'Ruby', color: '#8a1a1d'},
  {label: 'Sapphire', color: '#1d3d63'},
  {label: 'Emerald', color: '#1e4732'},
  {label: 'Amethyst', color: '#4b3b69'},
  {label: 'Amber', color: '#7a3e14'},
  {label: 'Teal', color: '#144e5a'},
  {label: 'Midnight', color: '#121318'},
];

export interface GradientPreset {
  name: string;
  start: string;
  end: string;
}

export const gradientPresets: readonly GradientPreset[] = [
  {name: 'Aurora', start: '#7928ca', end: '#ff0080'},
  {name: 'Oceanic', start: '#0ea5e9', end: '#2563eb'},
  {name: 'Emerald', start: '#059669', end: '#10b981'},
  {name: 'Sunset', start: '#f59e0b', end: '#e11d48'},
  {name: 'Cyber', start: '#6366f1', end: '#ec4899'},
  {name: 'Obsidian', start: '#374151', end: '#111827'},
  {name: 'Cosmic', start: '#4c1d95', end: '#1e1b4b'},
  {name: 'Solar', start: '#dc2626', end: '#f97316'},
];

export function gradientTooltip(preset: GradientPreset): string {
  return `${preset.name} (${preset.start} → ${preset.end})`;
}

export function sameColor(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

export function gradientCss(start: string, end: string): string {
  return `linear-gradient(135deg, ${start}, ${end})`;
}

const FULL_HEX = /^#[0-9a-fA-F]{6}$/;

// What a colour picker shows: the colour when it is one the picker can hold, else its fallback.
export function pickerValue(color: string, fallback: string): string {
  return FULL_HEX.test(color) ? color.toLowerCase() : fallback;
}

// The hex field shows the colour's six digits in capitals.
export function hexFieldText(color: string): string {
  return color.replace(/^#/, '').slice(0, 6).toUpperCase();
}

// An edit of a hex field: the colour it sets once six digits stand, else null (the field then
// shows the unchanged colour again, so deleting a digit changes nothing).
export function hexFieldEdit(text: string): string|null {
  const digits = text.replace(/[^0-9a-fA-F]/g, '');
  if (digits.length < 6) return null;
  return `#${digits.slice(0, 6).toLowerCase()}`;
}
