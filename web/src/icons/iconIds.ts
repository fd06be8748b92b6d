// The names of deck icons (`iconAssetId`), the guess of a glyph from a button's label and action,
// and the colour helpers of the renderer. Pure: the drawing and the desktop calls live elsewhere.
import type {DeckAction} from '../records';

export interface ParsedIconAssetId {
  kind: 'photo'|'custom'|'app';
  glyph: string;
  color?: string;
  endColor?: string;
}

export interface CustomIconParts {
  glyph: string;
  color: string;
  endColor?: string;
}

const CUSTOM_PREFIX = 'app-icon-custom-';
const PHOTO_PREFIX = 'app-icon-photo-';
const APP_PREFIX = 'app-icon-';
const BUILTIN_PREFIX = 'builtin:';
// The glyph is greedy, so "a-b-0f766e" splits at the last hyphen before the digits.
const CUSTOM_PATTERN = /^app-icon-custom-([a-z0-9-]+)-([0-9a-fA-F]{6}|[0-9a-fA-F]{12})\.png$/;

export function parseCustomIconFileName(id: string|null|undefined): CustomIconParts|null {
  if (!id) return null;
  const match = CUSTOM_PATTERN.exec(id);
  if (!match) return null;
  const glyph = match[1] ?? '';
  const digits = (match[2] ?? '').toLowerCase();
  const parts: CustomIconParts = {glyph, color: `#${digits.slice(0, 6)}`};
  if (digits.length === 12) parts.endColor = `#${digits.slice(6)}`;
  return parts;
}

export function parseIconAssetId(id: string|null|undefined): ParsedIconAssetId|null {
  if (!id) return null;
  if (id.startsWith(PHOTO_PREFIX)) return {kind: 'photo', glyph: 'photo'};
  const custom = parseCustomIconFileName(id);
  if (custom) return {kind: 'custom', ...custom};
  if (id.startsWith(APP_PREFIX)) return {kind: 'app', glyph: 'app'};
  if (id.startsWith(BUILTIN_PREFIX))
    return {kind: 'custom', glyph: id.slice(BUILTIN_PREFIX.length)};
  return null;
}

export function glyphIdOf(id: string|null|undefined): string|null {
  if (!id) return null;
  if (id.startsWith(CUSTOM_PREFIX)) return parseCustomIconFileName(id)?.glyph ?? null;
  const glyph = id.startsWith(BUILTIN_PREFIX) ? id.slice(BUILTIN_PREFIX.length) : id;
  return glyph || null;
}

// Six lower-case digits of a colour text; '' for none.
export function colorDigits(color: string|null|undefined): string {
  return (color ?? '').replace(/^#/, '').toLowerCase().slice(0, 6);
}

export function customIconFileName(
    glyphSource: string|null|undefined, color: string, endColor?: string|null): string {
  const glyph = glyphIdOf(glyphSource) ?? 'pointer';
  const c = colorDigits(color);
  const e = colorDigits(endColor);
  if (e && e !== c) return `${CUSTOM_PREFIX}${glyph}-${c}${e}.png`;
  return `${CUSTOM_PREFIX}${glyph}-${c}.png`;
}

// First match wins, and patterns match inside words ("Display" gives play).
const LABEL_GUESSES: ReadonlyArray<readonly[readonly string[], string]> = [
  [['undo', 'step back'], 'undo'],
  [['redo'], 'redo'],
  [['copy'], 'copy'],
  [['paste'], 'paste'],
  [['save'], 'save'],
  [['find', 'search', 'quick action'], 'search'],
  [['new'], 'new'],
  [['blade', 'split', 'cut'], 'scissors'],
  [['previous', 'prev frame', 'reverse'], 'previous'],
  [['next', 'forward'], 'next'],
  [['play'], 'play'],
  [['pause', 'stop'], 'pause'],
  [['mute'], 'volume-mute'],
  [['volume down'], 'volume-down'],
  [['volume up'], 'volume-up'],
  [['move', 'transform'], 'move'],
  [['frame'], 'frame'],
  [['text', 'type'], 'type'],
  [['pen'], 'pen'],
  [['brush'], 'brush'],
  [['crop'], 'crop'],
  [['eraser'], 'eraser'],
  [['stamp'], 'stamp'],
  [['rectangle'], 'square'],
  [['ellipse'], 'circle'],
  [['hand'], 'hand'],
  [['comment'], 'comment'],
  [['layer'], 'layers'],
  [['group', 'component'], 'group'],
  [['select', 'marquee', 'lasso'], 'select'],
  [['zoom in'], 'zoom-in'],
  [['zoom out'], 'zoom-out'],
  [['zoom', 'fit', '100%'], 'zoom-in'],
  [['color', 'gradient', 'fill'], 'palette'],
  [['full screen', 'fullscreen'], 'fullscreen'],
  [['preference', 'setting'], 'settings'],
  [['record'], 'video'],
  [['stream'], 'stream'],
  [['mic'], 'mic'],
  [['browser', 'website'], 'web'],
  [['app', 'workspace', 'page', 'manager'], 'app'],
];

const ACTION_GUESSES: Readonly<Record<string, string>> = {
  open_url: 'web',
  open_app: 'app',
  media_play_pause: 'play',
  media_previous: 'previous',
  media_next: 'next',
  volume_mute: 'volume-mute',
  volume_down: 'volume-down',
  volume_up: 'volume-up',
  obs_scene_switch: 'monitor',
  obs_source_toggle: 'layers',
  obs_record_toggle: 'video',
  obs_stream_toggle: 'stream',
  obs_mute_toggle: 'mic',
  page_switch: 'forward',
  profile_switch: 'app',
};

export function guessIconId(label: string, action?: DeckAction|null): string {
  const text = label.toLowerCase();
  for (const [patterns, glyph] of LABEL_GUESSES) {
    if (patterns.some((pattern) => text.includes(pattern))) return glyph;
  }
  const type = action?.type;
  if (type !== undefined && Object.hasOwn(ACTION_GUESSES, type))
    return ACTION_GUESSES[type] ?? 'pointer';
  return 'pointer';
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

const FALLBACK_RGB: Rgb = {
  r: 31,
  g: 41,
  b: 55
};

export function parseHexColor(text: string): Rgb {
  let digits = text.trim().replace(/^#/, '').trim();
  if (digits.length === 3) digits = [...digits].map((digit) => digit + digit).join('');
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) return {...FALLBACK_RGB};
  const value = Number.parseInt(digits, 16);
  return {r: (value >> 16) & 0xff, g: (value >> 8) & 0xff, b: value & 0xff};
}

export function mixColors(a: string, b: string, weight: number): string {
  const w = Math.min(1, Math.max(0, weight));
  const first = parseHexColor(a);
  const second = parseHexColor(b);
  const channel = (x: number, y: number) =>
      Math.round(x * w + y * (1 - w)).toString(16).padStart(2, '0');
  return `#${channel(first.r, second.r)}${channel(first.g, second.g)}${channel(first.b, second.b)}`;
}
