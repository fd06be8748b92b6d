// The Second Screen panel without its pictures: what the frame keeps of it for the window's life,
// the session entries as the desktop reports them, and every text the panel and its badge show.
// Sessions arrive from the desktop and phones name them, so each member is checked where read.
import {isRecord, type DisplaySession} from '../records';

export type StartMode = 'extended'|'mirror';
export type DisplayMode = 'extended'|'primary'|'mirror';

// What outlives the panel, which is rebuilt whenever its screen becomes current again.
export interface SecondScreenView {
  startMode: StartMode;
  // The start mode is read from the desktop once per window.
  startModeRead: boolean;
  // The sessions whose mode change or stop runs; only their buttons wait, others stay usable.
  pendingSessionIds: string[];
  error: string|null;
  guideError: string|null;
  guideSaving: boolean;
}

export const INITIAL_SECOND_SCREEN_VIEW: SecondScreenView = {
  startMode: 'extended',
  startModeRead: false,
  pendingSessionIds: [],
  error: null,
  guideError: null,
  guideSaving: false,
};

// The same number the desktop reports as maxDisplays.
export const DISPLAY_LIMIT = 2;

export const START_MODE_TAIL = ' Changing this setting applies when you next start Second Screen.';
export const EXTENDED_NEEDS_DRIVER =
    'Extended mode needs the Windows display driver. Mirroring is available now.';

export function startModeOfReply(reply: unknown): StartMode {
  return reply === 'mirror' ? 'mirror' : 'extended';
}

export function startModeText(mode: StartMode): string {
  const lead = mode === 'mirror' ?
      'New sessions share your existing display. No display driver is needed.' :
      'New sessions extend your desktop. Windows requires the separate experimental display driver.';
  return lead + START_MODE_TAIL;
}

export function badgeText(sessionCount: number): string {
  return sessionCount > 0 ? `${sessionCount} / ${DISPLAY_LIMIT} ACTIVE` : 'USB READY';
}

export function slotsNote(sessionCount: number): string {
  const free = Math.max(0, DISPLAY_LIMIT - sessionCount);
  return `USB only · ${free} display ${free === 1 ? 'slot' : 'slots'} available`;
}

// A failure that mentions the driver offers the way to the driver guide.
export function mentionsDriver(error: string|null): boolean {
  return error !== null && error.toLowerCase().includes('driver');
}

// One session row as the panel shows it.
export interface SessionRow {
  sessionId: string;
  name: string;
  groupLabel: string;
  size: string;
  placement: string;
  mode: DisplayMode|null;
  canExtend: boolean;
}

function text(value: unknown): string { return typeof value === 'string' ? value : ''; }

function number(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function displayModeOf(value: unknown): DisplayMode|null {
  return value === 'extended' || value === 'primary' || value === 'mirror' ? value : null;
}

function placementText(mode: DisplayMode|null, originX: number, originY: number): string {
  if (mode === 'mirror') return 'Mirrors the main display';
  if (mode === 'primary') return 'Primary gaming display';
  return `Position ${originX}, ${originY}`;
}

export function sessionRow(entry: DisplaySession): SessionRow {
  const state = isRecord(entry.state) ? entry.state : {};
  const mode = displayModeOf(state.displayMode);
  const deviceName = text(entry.deviceName);
  const name = deviceName || text(state.deviceModel) || 'USB display';
  const platform = text(entry.platform) || 'mobile';
  return {
    sessionId: text(entry.sessionId),
    name,
    groupLabel: `Display mode for ${deviceName || name}`,
    size: `${number(state.width)} × ${number(state.height)} · ${number(state.framerate)}Hz · USB`,
    placement: `${placementText(mode, number(state.originX), number(state.originY))} · ${platform}`,
    mode,
    // Only an explicit false keeps Extended closed: an older desktop without the flag can extend.
    canExtend: state.canExtend !== false,
  };
}

// The two mode buttons of a row: which is marked, which may be pressed, and Extended's title.
export interface ModeButtons {
  extendedPressed: boolean;
  mirrorPressed: boolean;
  extendedDisabled: boolean;
  mirrorDisabled: boolean;
  stopDisabled: boolean;
  extendedTitle: string|null;
}

export function modeButtons(row: SessionRow, pendingSessionIds: readonly string[]): ModeButtons {
  const pending = pendingSessionIds.includes(row.sessionId);
  return {
    // A primary session marks neither choice.
    extendedPressed: row.mode === 'extended',
    mirrorPressed: row.mode === 'mirror',
    extendedDisabled: pending || !row.canExtend,
    mirrorDisabled: pending,
    stopDisabled: pending,
    extendedTitle: row.canExtend ? null : EXTENDED_NEEDS_DRIVER,
  };
}

// The sessions of a reply or a message, or null when it is not a list.
export function sessionList(value: unknown): DisplaySession[]|null {
  if (!Array.isArray(value)) return null;
  return value.filter(isRecord) as unknown as DisplaySession[];
}
