// Recording a key combination from the window's own key events, ahead of every other handler,
// with the desktop told to start and stop its own recording and its three events followed.
// Whatever ends a recording removes the window listeners: left behind, they would swallow every
// key the page gets.
import type {Invoke} from '../bridge';
import {eventKeyCombination, eventModifiers, type KeyEventFacts} from './shortcutKeys';

export interface RecorderKeyEvent extends KeyEventFacts {
  repeat: boolean;
  preventDefault(): void;
  stopPropagation(): void;
  stopImmediatePropagation(): void;
}

type KeyListener = (event: RecorderKeyEvent) => void;

// The window, or a stand-in: listeners are added and removed in the capture phase.
export interface KeyEventSource {
  addEventListener(type: 'keydown'|'keyup', listener: KeyListener, capture: true): void;
  removeEventListener(type: 'keydown'|'keyup', listener: KeyListener, capture: true): void;
}

// Subscribes to a shell event; answers the function that ends the subscription.
export type ShellListen = (event: string, handler: (payload: unknown) => void) =>
    Promise<() => Promise<void>|void>;

export const SHORTCUT_RECORDED = 'shortcut-recorded';
export const SHORTCUT_MODIFIERS = 'shortcut-recording-modifiers';
export const SHORTCUT_CANCELLED = 'shortcut-recording-cancelled';

export interface RecorderDeps {
  source: KeyEventSource;
  invoke: Invoke;
  listen: ShellListen;
  log: (text: string, error: unknown) => void;
}

export interface RecorderCallbacks {
  // A finished combination; recording has already stopped.
  onKeys(keys: string[]): void;
  onModifiers(modifiers: string[]): void;
  // Recording ended, whatever ended it.
  onStop(): void;
}

export interface ShortcutRecorder {
  readonly recording: boolean;
  start(macLayout: () => boolean): void;
  stop(): void;
}

function namesOf(payload: unknown): string[] {
  return Array.isArray(payload) ? payload.filter((name) => typeof name === 'string') : [];
}

const hasModifier = (event: KeyEventFacts) =>
    event.metaKey || event.ctrlKey || event.altKey || event.shiftKey;

export function createShortcutRecorder(
    deps: RecorderDeps, callbacks: RecorderCallbacks): ShortcutRecorder {
  let recording = false;
  // One number per recording, so that a late subscription of an ended one is cancelled at once.
  let run = 0;
  let subscriptions: Array<() => Promise<void>| void> = [];
  let macLayout = () => false;

  const swallow = (event: RecorderKeyEvent) => {
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
  };

  const onKeyDown: KeyListener = (event) => {
    swallow(event);
    if (event.repeat) return;
    if (event.key === 'Escape' && !hasModifier(event)) {
      callbacks.onModifiers([]);
      stop();
      return;
    }
    const mac = macLayout();
    callbacks.onModifiers(eventModifiers(event, mac));
    const keys = eventKeyCombination(event, mac);
    if (keys === null) return;
    callbacks.onModifiers([]);
    stop();
    callbacks.onKeys(keys);
  };

  const onKeyUp: KeyListener = (event) => {
    swallow(event);
    callbacks.onModifiers(eventModifiers(event, macLayout()));
  };

  const cancel = (unsubscribe: () => Promise<void>| void) => {
    Promise.resolve()
        .then(unsubscribe)
        .catch((error: unknown) => deps.log('shortcut event unsubscribe failed', error));
  };

  const subscribe = (event: string, handler: (payload: unknown) => void) => {
    const mine = run;
    deps.listen(event, (payload) => {
          if (recording && run === mine) handler(payload);
        }).then((unsubscribe) => {
      if (recording && run === mine)
        subscriptions.push(unsubscribe);
      else
        cancel(unsubscribe);
    }, (error: unknown) => deps.log('shortcut event subscription failed', error));
  };

  function stop() {
    if (!recording) return;
    recording = false;
    run += 1;
    deps.source.removeEventListener('keydown', onKeyDown, true);
    deps.source.removeEventListener('keyup', onKeyUp, true);
    for (const unsubscribe of subscriptions.splice(0)) cancel(unsubscribe);
    deps.invoke('stop_shortcut_recording').catch(() => {});
    callbacks.onStop();
  }

  return {
    get recording() { return recording; },
    start(mac) {
      if (recording) return;
      recording = true;
      run += 1;
      macLayout = mac;
      subscriptions = [];
      deps.source.addEventListener('keydown', onKeyDown, true);
      deps.source.addEventListener('keyup', onKeyUp, true);
      deps.invoke('start_shortcut_recording')
          .catch((error: unknown) => deps.log('start_shortcut_recording failed', error));
      subscribe(SHORTCUT_RECORDED, (payload) => {
        const keys = namesOf(payload);
        callbacks.onModifiers([]);
        stop();
        callbacks.onKeys(keys);
      });
      subscribe(SHORTCUT_MODIFIERS, (payload) => callbacks.onModifiers(namesOf(payload)));
      subscribe(SHORTCUT_CANCELLED, () => {
        callbacks.onModifiers([]);
        stop();
      });
    },
    stop,
  };
}
