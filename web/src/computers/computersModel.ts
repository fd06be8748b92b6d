// The Computers screen's state and actions without the DOM: the load and the 2-second poll, the
// pairing form with its field rules and hint, pause and resume, unlink, reset, cursor sharing and
// the arrangement saves that the canvas asks for. It lives while the screen is shown; every value
// comes from a desktop command, and a reply that arrives after the screen closed is dropped.
import type {Invoke} from '../bridge';
import type {Timers} from '../timers';
import {CAPTURE_OFF, EMPTY_LAYOUT, type ComputerCaptureStatus, type ComputerLayout, type ComputerPlacement, type ConnectionMap, type DisplayTopologies, type LinkedComputer, type NearbyComputer} from './computerRecords';

export const LINK_LIMIT = 5;
export const POLL_MS = 2000;

export interface RowNotice {
  id: string;
  message: string;
  error: boolean;
}

export interface ComputersState {
  links: LinkedComputer[];
  layout: ComputerLayout;
  connections: ConnectionMap;
  statusLoaded: boolean;
  capture: ComputerCaptureStatus;
  topologies: DisplayTopologies|null;
  nearby: NearbyComputer[]|null;
  searching: boolean;
  address: string;
  pin: string;
  securityCode: string;
  selectedNearbyId: string|null;
  codesMatch: boolean;
  manualMode: boolean;
  busy: boolean;
  resetting: boolean;
  resetConfirmOpen: boolean;
  unlinkConfirmId: string|null;
  rowNotice: RowNotice|null;
  pausingId: string|null;
  resetNotice: string|null;
  error: string|null;
  saveInFlight: boolean;
  // Counts resets; the canvas returns to its first view whenever it changes.
  viewResets: number;
}

export function initialComputersState(): ComputersState {
  return {
    links: [],
    layout: EMPTY_LAYOUT,
    connections: {},
    statusLoaded: false,
    capture: CAPTURE_OFF,
    topologies: null,
    nearby: null,
    searching: false,
    address: '',
    pin: '',
    securityCode: '',
    selectedNearbyId: null,
    codesMatch: false,
    manualMode: false,
    busy: false,
    resetting: false,
    resetConfirmOpen: false,
    unlinkConfirmId: null,
    rowNotice: null,
    pausingId: null,
    resetNotice: null,
    error: null,
    saveInFlight: false,
    viewResets: 0,
  };
}

// ---- Rules of the form and the texts -------------------------------------------------------

export function pinField(text: string): string { return text.replace(/\D/g, '').slice(0, 6); }

export function securityCodeField(text: string): string {
  return text.replace(/[^0-9a-f]/gi, '').toUpperCase().slice(0, 12);
}

export const HINT_FULL = 'Unlink a computer before adding another.';
export const HINT_SELECT = 'Select the nearby computer showing the pairing code.';
export const HINT_ADDRESS = 'Enter the other computer\'s local IP address.';
export const HINT_CODE = 'Enter all 12 characters of the other computer\'s security code.';
export const HINT_COMPARE = 'Compare the security codes, then check “The codes match.”';
export const HINT_PIN = 'Enter all six digits of the pairing code.';

// The first reason the form cannot be sent yet, or null when it can.
export function pairingHint(state: ComputersState): string|null {
  if (state.links.length >= LINK_LIMIT) return HINT_FULL;
  if (!state.manualMode && state.selectedNearbyId === null) return HINT_SELECT;
  if (state.address.trim() === '') return HINT_ADDRESS;
  if (state.securityCode.length !== 12) return HINT_CODE;
  if (!state.manualMode && !state.codesMatch) return HINT_COMPARE;
  if (state.pin.length !== 6) return HINT_PIN;
  return null;
}

export function isFull(state: Pick<ComputersState, 'links'>): boolean {
  return state.links.length >= LINK_LIMIT;
}

export function onlineCount(state: Pick<ComputersState, 'links'|'connections'>): number {
  return state.links.filter((link) => state.connections[link.id] === true).length;
}

export function sharingStateText(capture: ComputerCaptureStatus): string {
  if (capture.enabled && capture.activeComputerId) return 'Controlling a linked computer';
  return capture.enabled ? 'Cursor sharing on' : 'Cursor sharing off';
}

export function placementOf(state: Pick<ComputersState, 'layout'>, id: string): ComputerPlacement|
    undefined {
  return state.layout.computers.find((p) => p.id === id);
}

export function linkDetail(state: ComputersState, link: LinkedComputer): string {
  const placement = placementOf(state, link.id);
  const sharing = !placement ? 'Arrangement unavailable' :
      placement.enabled      ? 'Sharing ready' :
                               'Sharing paused';
  const online = state.connections[link.id] === true ? 'Online' : 'Offline';
  return [link.address, online, sharing].join(' · ');
}

export function pauseButtonText(state: ComputersState, link: LinkedComputer): string {
  const placement = placementOf(state, link.id);
  const pausing = placement?.enabled !== false;
  if (state.pausingId === link.id) return pausing ? 'Pausing…' : 'Resuming…';
  return pausing ? 'Pause' : 'Resume';
}

export function allOffline(state: ComputersState): boolean {
  return state.statusLoaded && state.links.length > 0 && onlineCount(state) === 0;
}

// Found computers that are not linked yet.
export function newNearby(state: Pick<ComputersState, 'nearby'|'links'>): NearbyComputer[] {
  const linked = new Set(state.links.map((link) => link.id));
  return (state.nearby ?? []).filter((computer) => !linked.has(computer.id));
}

export const SEARCHING_TEXT = 'Looking for computers on this network…';
export const NONE_FOUND_TEXT =
    'No new computers found. Open Tessarix on the other computer, then refresh.';

export function nearbyEmptyText(state: ComputersState): string|null {
  if (state.nearby === null || newNearby(state).length > 0) return null;
  return state.searching ? SEARCHING_TEXT : NONE_FOUND_TEXT;
}

export const RESET_NOTICE =
    'Computer pairing has been reset on this computer. Show a new pairing code or choose a nearby computer to link again.';

function pauseOutcome(paused: boolean, name: string, reachable: boolean): string {
  if (reachable) return paused ? `Sharing paused with ${name}.` : `Sharing resumed with ${name}.`;
  return paused ? `Sharing will stay paused when ${name} reconnects. Saved on this computer.` :
                  `Sharing will resume when ${name} reconnects. Saved on this computer.`;
}

// A polled or reloaded record replaces the held one only when its text differs, so an unchanged
// poll keeps the very object and redraws nothing.
export function replaced<T>(held: T, next: T): T {
  return JSON.stringify(held) === JSON.stringify(next) ? held : next;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// ---- The screen's actions ------------------------------------------------------------------

export interface ComputersDeps {
  invoke: Invoke;
  timers: Pick<Timers, 'setInterval'|'clearInterval'>;
  // Failures the user need not see.
  log: (text: string, error: unknown) => void;
}

export class ComputersModel {
  private current = initialComputersState();
  private listeners = new Set<(state: ComputersState) => void>();
  private poller: unknown = null;
  private closed = false;
  // Bumped when an arrangement save or a reset starts: a layout read before then is stale.
  private layoutEpoch = 0;

  constructor(private readonly deps: ComputersDeps) {}

  get state(): ComputersState { return this.current; }

  subscribe(listener: (state: ComputersState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  open(): void {
    void this.loadLinksAndLayout('report');
    void this.discover();
    this.poll();
    this.poller = this.deps.timers.setInterval(() => this.poll(), POLL_MS);
  }

  close(): void {
    this.closed = true;
    if (this.poller !== null) this.deps.timers.clearInterval(this.poller);
    this.poller = null;
    this.listeners.clear();
  }

  private change(next: Partial<ComputersState>): void {
    if (this.closed) return;
    const keys = Object.keys(next) as Array<keyof ComputersState>;
    if (keys.every((key) => this.current[key] === next[key])) return;
    this.current = {...this.current, ...next};
    for (const listener of [...this.listeners]) listener(this.current);
  }

  private call<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.deps.invoke<T>(name, args);
  }

  private applyLayout(layout: ComputerLayout, epoch: number): void {
    if (this.current.saveInFlight || epoch !== this.layoutEpoch) return;
    this.change({layout: replaced(this.current.layout, layout)});
  }

  // Links and layout together. A failure is the screen's error after opening, a pairing or an
  // unlink, and ignored after a canvas reload.
  async loadLinksAndLayout(failures: 'report'|'ignore'): Promise<void> {
    const epoch = this.layoutEpoch;
    try {
      const [links, layout] = await Promise.all([
        this.call<LinkedComputer[]>('computer_links'),
        this.call<ComputerLayout>('computer_layout'),
      ]);
      this.change({links: replaced(this.current.links, links)});
      this.applyLayout(layout, epoch);
    } catch (error) {
      if (failures === 'report')
        this.change({error: errorText(error)});
      else
        this.deps.log('Could not reload the arrangement', error);
    }
  }

  poll(): void {
    const quietly = <T>(name: string, apply: (value: T) => void) => {
      this.call<T>(name).then(
          apply,
          () => {
              // A failed poll keeps the last good values on screen.
          });
    };
    quietly<ConnectionMap>('computer_connection_status', (connections) => {
      this.change(
          {connections: replaced(this.current.connections, connections), statusLoaded: true});
    });
    quietly<ComputerCaptureStatus>('computer_capture_status', (capture) => {
      this.change({capture: replaced(this.current.capture, capture)});
    });
    quietly<DisplayTopologies>('computer_display_topologies', (topologies) => {
      this.change({topologies: replaced(this.current.topologies, topologies)});
    });
    const epoch = this.layoutEpoch;
    quietly<ComputerLayout>('computer_layout', (layout) => this.applyLayout(layout, epoch));
    quietly<LinkedComputer[]>('computer_links', (links) => {
      this.change({links: replaced(this.current.links, links)});
    });
  }

  async discover(): Promise<void> {
    this.change({searching: true});
    try {
      const found = await this.call<NearbyComputer[]>('discover_nearby_computers');
      this.change({nearby: replaced(this.current.nearby, found)});
    } catch (error) {
      this.change({nearby: [], error: errorText(error)});
    } finally {
      this.change({searching: false});
    }
  }

  // ---- The pairing form

  setAddress(address: string): void { this.change({address}); }
  setPin(text: string): void { this.change({pin: pinField(text)}); }
  setSecurityCode(text: string): void { this.change({securityCode: securityCodeField(text)}); }
  setCodesMatch(codesMatch: boolean): void { this.change({codesMatch}); }

  pickNearby(computer: NearbyComputer): void {
    this.change({
      selectedNearbyId: computer.id,
      address: computer.address,
      securityCode: computer.fingerprint.slice(0, 12),
      codesMatch: false,
      pin: '',
      error: null,
    });
  }

  setManualMode(manualMode: boolean): void {
    this.change(
        {manualMode, selectedNearbyId: null, codesMatch: false, address: '', securityCode: ''});
  }

  private clearedForm(): Partial<ComputersState> {
    return {address: '', pin: '', securityCode: '', selectedNearbyId: null, codesMatch: false};
  }

  async submitPairing(): Promise<void> {
    const state = this.current;
    if (state.busy || pairingHint(state) !== null) return;
    this.change({busy: true, error: null});
    try {
      await this.call<LinkedComputer>('pair_computer', {
        address: state.address.trim(),
        pin: state.pin.trim(),
        securityCode: state.securityCode.trim(),
      });
      this.change(this.clearedForm());
      await this.loadLinksAndLayout('report');
    } catch (error) {
      this.change({error: errorText(error)});
    } finally {
      this.change({busy: false});
    }
  }

  // ---- The arrangement

  async saveLayout(next: ComputerLayout): Promise<void> {
    if (this.current.busy || this.current.saveInFlight) return;
    this.layoutEpoch++;
    this.change({saveInFlight: true});
    try {
      const stored = await this.call<ComputerLayout>('save_computer_layout', {next});
      this.change({layout: replaced(this.current.layout, stored), error: null});
    } catch (error) {
      this.change({error: errorText(error)});
      await this.freshLayout();
    } finally {
      this.change({saveInFlight: false});
    }
  }

  // After a refused save the arrangement is the desktop's again; if even that read fails the
  // held one stays.
  private async freshLayout(): Promise<void> {
    try {
      const layout = await this.call<ComputerLayout>('computer_layout');
      this.change({layout: replaced(this.current.layout, layout)});
    } catch (error) {
      this.deps.log('Could not read the arrangement', error);
    }
  }

  reloadArrangement(): void { void this.loadLinksAndLayout('ignore'); }

  async togglePause(id: string): Promise<void> {
    const state = this.current;
    const placement = placementOf(state, id);
    if (state.busy || state.saveInFlight || !placement) return;
    const pausing = placement.enabled;
    const name = state.links.find((link) => link.id === id)?.name ?? placement.name;
    this.layoutEpoch++;
    this.change({
      saveInFlight: true,
      busy: true,
      pausingId: id,
      rowNotice: {id, message: pausing ? 'Pausing sharing…' : 'Resuming sharing…', error: false},
    });
    const next = {
      computers: state.layout.computers.map((p) => (p.id === id ? {...p, enabled: !pausing} : p)),
    };
    try {
      const stored = await this.call<ComputerLayout>('save_computer_layout', {next});
      const reachable = this.current.connections[id] === true;
      this.change({
        layout: replaced(this.current.layout, stored),
        rowNotice: {id, message: pauseOutcome(pausing, name, reachable), error: false},
      });
    } catch (error) {
      const verb = pausing ? 'pause' : 'resume';
      this.change({
        rowNotice: {id, message: `Could not ${verb} sharing: ${errorText(error)}`, error: true}
      });
      await this.freshLayout();
    } finally {
      this.change({saveInFlight: false, busy: false, pausingId: null});
    }
  }

  // ---- Unlink and reset

  confirmUnlink(id: string): void { this.change({unlinkConfirmId: id}); }
  cancelUnlink(): void { this.change({unlinkConfirmId: null}); }

  async unlink(id: string, localOnly: boolean): Promise<void> {
    if (this.current.busy) return;
    this.change({busy: true, error: null});
    try {
      await this.call('unlink_computer', {id, localOnly});
      this.change({unlinkConfirmId: null});
      await this.loadLinksAndLayout('report');
    } catch (error) {
      this.change({error: errorText(error)});
    } finally {
      this.change({busy: false});
    }
  }

  openResetConfirm(): void { this.change({resetConfirmOpen: true, unlinkConfirmId: null}); }
  cancelReset(): void { this.change({resetConfirmOpen: false}); }

  async reset(): Promise<void> {
    if (this.current.busy || this.current.saveInFlight) return;
    this.layoutEpoch++;
    this.change({busy: true, resetting: true, saveInFlight: true, error: null, resetNotice: null});
    try {
      await this.call('reset_computer_pairings');
      const local = this.current.topologies?.local;
      this.change({
        ...this.clearedForm(),
        links: [],
        layout: EMPTY_LAYOUT,
        connections: {},
        capture: CAPTURE_OFF,
        topologies: this.current.topologies ? {...(local ? {local} : {}), peers: {}} : null,
        unlinkConfirmId: null,
        resetConfirmOpen: false,
        rowNotice: null,
        viewResets: this.current.viewResets + 1,
        resetNotice: RESET_NOTICE,
      });
      void this.discover();
    } catch (error) {
      this.change({error: errorText(error)});
      let capture = CAPTURE_OFF;
      try {
        capture = await this.call<ComputerCaptureStatus>('computer_capture_status');
      } catch (readError) {
        this.deps.log('Could not read cursor sharing', readError);
      }
      this.change({capture: replaced(this.current.capture, capture)});
    } finally {
      this.change({busy: false, resetting: false, saveInFlight: false});
    }
  }

  // ---- Cursor sharing

  async toggleCapture(): Promise<void> {
    if (this.current.busy) return;
    const command =
        this.current.capture.enabled ? 'stop_computer_capture' : 'start_computer_capture';
    this.change({busy: true, error: null});
    try {
      const capture = await this.call<ComputerCaptureStatus>(command);
      this.change({capture: replaced(this.current.capture, capture)});
    } catch (error) {
      this.change({error: errorText(error)});
    } finally {
      this.change({busy: false});
    }
  }
}
