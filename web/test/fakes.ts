// Stand-ins for the browser and the desktop shell: a stepped clock, scripted commands and sockets
// that the test opens, feeds and drops.
import {Analytics, type AnalyticsFetch} from '../src/analytics';
import type {CommandArgs, Invoke} from '../src/bridge';
import type {DesktopDeps} from '../src/desktop';
import type {ServerEndpoint} from '../src/records';
import type {KeyValueStorage} from '../src/storage';
import type {DesktopSocket} from '../src/session';
import type {TimerId, Timers} from '../src/timers';

interface Task {
  id: number;
  at: number;
  every: number|null;
  delay: number;
  callback: () => void;
}

export class FakeTimers implements Timers {
  time = 1_700_000_000_000;
  randomValue = 0;
  private tasks: Task[] = [];
  private nextId = 1;

  now = () => this.time;
  random = () => this.randomValue;

  setTimeout = (callback: () => void, ms: number): TimerId => this.add(callback, ms, null);
  setInterval = (callback: () => void, ms: number): TimerId => this.add(callback, ms, ms);
  clearTimeout = (id: TimerId) => this.remove(id);
  clearInterval = (id: TimerId) => this.remove(id);

  // The delays of the one-shot timers still pending, in the order they were set.
  pendingTimeouts(): number[] {
    return this.tasks.filter((task) => task.every === null).map((task) => task.delay);
  }

  pendingCount(): number { return this.tasks.length; }

  // Runs every timer due within `ms`, in time order, letting promises settle after each.
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    for (;;) {
      const due =
          this.tasks.filter((task) => task.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.time = due.at;
      if (due.every === null)
        this.remove(due.id);
      else
        due.at += due.every;
      due.callback();
      await settle();
    }
    this.time = end;
    await settle();
  }

  private add(callback: () => void, ms: number, every: number|null): number {
    const id = this.nextId++;
    this.tasks.push({id, at: this.time + ms, every, delay: ms, callback});
    return id;
  }

  private remove(id: TimerId): void { this.tasks = this.tasks.filter((task) => task.id !== id); }
}

// Lets every pending promise chain run to its end.
export function settle(): Promise<void> { return new Promise((resolve) => setImmediate(resolve)); }

export class FakeSocket implements DesktopSocket {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: DesktopSocket['onopen'] = null;
  onmessage: DesktopSocket['onmessage'] = null;
  onclose: DesktopSocket['onclose'] = null;
  onerror: DesktopSocket['onerror'] = null;

  constructor(readonly url: string) {}

  send(text: string): void { this.sent.push(text); }

  // A browser reports the close later; with `closesLate` the test decides when (`finishClose`).
  closesLate = false;

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.readyState = 3;
    if (!this.closesLate) this.finishClose();
  }

  finishClose(): void { this.onclose?.({} as CloseEvent); }

  open(): void {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }

  receive(data: unknown): void { this.onmessage?.({data} as MessageEvent); }

  receiveJson(message: unknown): void { this.receive(JSON.stringify(message)); }

  fail(): void { this.onerror?.(new Event('error')); }

  sentMessages(): unknown[] { return this.sent.map((text) => JSON.parse(text)); }
}

export class FakeSockets {
  opened: FakeSocket[] = [];
  open = (url: string): FakeSocket => {
    const socket = new FakeSocket(url);
    this.opened.push(socket);
    return socket;
  };
  last(): FakeSocket {
    const socket = this.opened.at(-1);
    if (!socket) throw new Error('no socket was opened');
    return socket;
  }
}

// A command answers with its handler's value, or fails with the text its handler throws.
export type CommandHandler = (args: CommandArgs) => unknown;

export class FakeDesktop {
  calls: Array<{name: string; args: CommandArgs}> = [];
  constructor(public handlers: Record<string, CommandHandler> = {}) {}

  invoke: Invoke = async<T>(name: string, args: CommandArgs = {}): Promise<T> => {
    this.calls.push({name, args});
    const handler = this.handlers[name];
    if (!handler) throw new Error(`no stand-in for ${name}`);
    return (await handler(args)) as T;
  };

  names(): string[] { return this.calls.map((call) => call.name); }

  count(name: string): number { return this.calls.filter((call) => call.name === name).length; }
}

export const LOCAL_ENDPOINT: ServerEndpoint = {
  baseUrl: 'http://127.0.0.1:4177',
  wsUrl: 'ws://127.0.0.1:4177/ws',
  desktopName: 'Workshop PC',
  authToken: 'desk token/1',
  lanAddresses: ['192.168.1.20'],
};

export function fail(text: string): never { throw new Error(text); }

export interface RecordedEvent {
  name: string;
  params?: Record<string, unknown>;
}

export class EventLog {
  events: RecordedEvent[] = [];
  lines: Array<{text: string; error: unknown}> = [];
  trackEvent = (name: string, params?: Record<string, unknown>) => {
    this.events.push(params === undefined ? {name} : {name, params});
  };
  log = (text: string, error: unknown) => {
    this.lines.push({text, error});
  };
}

// Local storage; with `failing` every access throws, as when the user switched storage off.
export class MemoryStorage implements KeyValueStorage {
  values = new Map<string, string>();
  failing = false;
  getItem = (key: string) => {
    if (this.failing) throw new Error('storage disabled');
    return this.values.get(key) ?? null;
  };
  setItem = (key: string, value: string) => {
    if (this.failing) throw new Error('storage disabled');
    this.values.set(key, value);
  };
}

// The page's analytics over a stand-in network; with no address (the default build) nothing is
// queued or sent, and only the user's choice is stored.
export interface AnalyticsStandIns {
  timers?: Timers;
  url?: string|null;
  post?: AnalyticsFetch;
  onPageHide?: (listener: () => void) => void;
}

// The frame's own reads, each failing or empty, for a test about something else.
export const QUIET_FRAME_READS: Record<string, CommandHandler> = {
  accessibility_status: () => fail('x'),
  server_endpoint: () => fail('x'),
  autostart_status: () => fail('x'),
  check_for_update: () => fail('x'),
  usb_connection_status: () => fail('x'),
  clipboard_sharing_enabled: () => fail('x'),
  pairing_security_code: () => fail('x'),
  pairing_status: () => null,
  second_screen_status: () => [],
  camera_status: () => fail('x'),
};

// What a desktop controller runs on in a test: the given desktop and stored values over fake
// sockets and timers, no page events and offline analytics.
export function controllerDeps(desktop: FakeDesktop, storage: MemoryStorage, events: EventLog): DesktopDeps {
  return {
    invoke: desktop.invoke,
    openSocket: new FakeSockets().open,
    timers: new FakeTimers(),
    pageEvents: () => () => {},
    storage,
    trackEvent: events.trackEvent,
    startPageAnalytics: () => {},
    setAnalyticsEnabled: offlineAnalytics(storage).setAnalyticsEnabled,
    loadVersion: async () => '1.0.0',
    log: events.log,
    devToken: 'dev',
  };
}

export function offlineAnalytics(
    storage: KeyValueStorage|null, standIns: AnalyticsStandIns = {}): Analytics {
  return new Analytics({
    storage,
    timers: standIns.timers ?? new FakeTimers(),
    fetch: standIns.post ?? (async () => fail('no network in unit tests')),
    url: standIns.url ?? null,
    userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)',
    randomUuid: () => '00000000-0000-4000-8000-000000000000',
    onPageHide: standIns.onPageHide ?? (() => {}),
  });
}
