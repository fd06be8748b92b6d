// The desktop session: the page's one websocket to the companion server, with its start-up reads,
// hello, reconnect policy and the handling of what the server sends. Screens never open a socket;
// they send through `sendDesktopMessage` and read the interface state.
import type {AnalyticsParams} from './analytics';
import type {Invoke} from './bridge';
import {loadEndpoint, socketUrl} from './endpoint';
import {desktopMessageEffect, type DeckPatchFilter} from './messages';
import type {CameraEvent, DisplaySession, PairingSession, ServerEndpoint} from './records';
import type {Store} from './state';
import type {TimerId, Timers} from './timers';

// The part of the browser's WebSocket that the session uses.
export interface DesktopSocket {
  readonly readyState: number;
  onopen: ((event: Event) => void)|null;
  onmessage: ((event: MessageEvent) => void)|null;
  onclose: ((event: CloseEvent) => void)|null;
  onerror: ((event: Event) => void)|null;
  send(text: string): void;
  close(): void;
}

export const SOCKET_OPEN = 1;

export type SocketFactory = (url: string) => DesktopSocket;

export interface SessionDeps {
  store: Store;
  invoke: Invoke;
  openSocket: SocketFactory;
  timers: Timers;
  trackEvent: (name: string, params?: AnalyticsParams) => void;
  startPageAnalytics: () => void;
  log: (text: string, error: unknown) => void;
  devToken: string;
  // Decides which decks of the desktop's patches are shown; without it every one is.
  takesDesktopDeck?: DeckPatchFilter;
}

export const FIRST_RECONNECT_DELAY_MS = 250;
export const LONGEST_RECONNECT_DELAY_MS = 5_000;

export function nextReconnectDelay(delay: number): number {
  return Math.min(delay * 2, LONGEST_RECONNECT_DELAY_MS);
}

const LOCAL_SERVICE = {
  transport: 'local_service'
} as const;

interface Run {
  ended: boolean;
}

export class DesktopSession {
  private run: Run|null = null;
  private socket: DesktopSocket|null = null;
  private reconnectTimer: TimerId|null = null;
  private delay = FIRST_RECONNECT_DELAY_MS;

  constructor(private readonly deps: SessionDeps) {}

  // Called when `servicesStarted` becomes true.
  async start(): Promise<void> {
    this.end();
    const run: Run = {ended: false};
    this.run = run;
    this.delay = FIRST_RECONNECT_DELAY_MS;
    const {invoke, store} = this.deps;

    try {
      store.update({securityCode: await invoke<string>('pairing_security_code', {})});
    } catch {
      // The pairing screen shows no security code until the next session; nothing else depends on
      // it.
    }
    this.deps.startPageAnalytics();
    const endpoint = await loadEndpoint(invoke, this.deps.devToken);
    store.update({endpoint});
    try {
      store.update({pairingSession: await invoke<PairingSession|null>('pairing_status', {})});
    } catch {
      store.update({pairingSession: null});
    }
    try {
      const sessions = await invoke<DisplaySession[]>('second_screen_status', {});
      if (!run.ended) store.update({displaySessions: sessions});
    } catch {
      // Keeps the list it had; "display.status" brings the next one.
    }
    try {
      const diagnostics = await invoke<Record<string, unknown>>('camera_status', {});
      const cameraEvent: CameraEvent = {
        active: diagnostics.sourceActive,
        sourceDeviceId: diagnostics.sourceDeviceId,
        diagnostics,
      };
      if (!run.ended) store.update({cameraEvent});
    } catch {
      // As above: the next desktop-only "camera.status" fills it in.
    }
    if (run.ended) return;
    // Every reconnect of this run uses this endpoint, even after a preflight read refreshed it.
    this.connect(run, endpoint);
  }

  // Called when `servicesStarted` becomes false or the frame goes away.
  end(): void {
    if (this.run) this.run.ended = true;
    this.run = null;
    if (this.reconnectTimer !== null) this.deps.timers.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    const socket = this.socket;
    this.socket = null;
    socket?.close();
  }

  sendDesktopMessage(message: Record<string, unknown>): void {
    if (this.socket?.readyState !== SOCKET_OPEN) return;
    this.socket.send(JSON.stringify(message));
  }

  sendMediaCommand(command: string): void {
    this.sendDesktopMessage({type: 'media.control', command});
    this.deps.trackEvent('tessarix_media_control', {command});
  }

  private connect(run: Run, endpoint: ServerEndpoint): void {
    let socket: DesktopSocket;
    try {
      socket = this.deps.openSocket(socketUrl(endpoint));
    } catch (error) {
      // A URL the browser refuses outright is retried like a refused connection.
      this.deps.log('Could not open the desktop service socket', error);
      this.scheduleReconnect(run, endpoint);
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (run.ended) return;
      this.delay = FIRST_RECONNECT_DELAY_MS;
      this.deps.store.update({connected: true});
      this.deps.trackEvent('tessarix_connection_changed', {result: 'connected', ...LOCAL_SERVICE});
      socket.send(JSON.stringify({type: 'client.hello', platform: 'desktop'}));
    };
    socket.onmessage = (event) => {
      if (typeof event.data !== 'string') return;
      this.handleText(event.data);
    };
    socket.onclose = () => {
      if (this.socket === socket) this.socket = null;
      // A socket of an ended session may close late, after the next session's socket opened.
      if (this.socket === null) this.deps.store.update({connected: false});
      if (run.ended) return;
      this.deps.trackEvent(
          'tessarix_connection_changed', {result: 'disconnected', ...LOCAL_SERVICE});
      this.scheduleReconnect(run, endpoint);
    };
    socket.onerror = () => socket.close();
  }

  private scheduleReconnect(run: Run, endpoint: ServerEndpoint): void {
    this.reconnectTimer = this.deps.timers.setTimeout(() => {
      this.reconnectTimer = null;
      if (!run.ended) this.connect(run, endpoint);
    }, this.delay);
    this.delay = nextReconnectDelay(this.delay);
  }

  private handleText(text: string): void {
    const {store} = this.deps;
    try {
      const effect =
          desktopMessageEffect(store.get(), JSON.parse(text), this.deps.takesDesktopDeck);
      if (Object.keys(effect.change).length > 0) store.update(effect.change);
      if (effect.readSecondScreenStatus) this.readSecondScreenStatus();
    } catch (error) {
      this.deps.log('Invalid desktop service message', error);
    }
  }

  private readSecondScreenStatus(): void {
    this.deps.invoke<DisplaySession[]>('second_screen_status', {})
        .then((sessions) => this.deps.store.update({displaySessions: sessions}))
        .catch(() => {});
  }
}
