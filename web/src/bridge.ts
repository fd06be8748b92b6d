// The page's only way into the desktop program: commands posted to the shell's message handler,
// and the shell's events delivered back through one global entry point. What the commands do is
// the desktop's business; this file only carries names, arguments and replies.

export type CommandArgs = Record<string, unknown>;
export type Invoke = <T = unknown>(name: string, args?: CommandArgs) => Promise<T>;

export interface ShellMessageHandler {
  postMessage(message: {cmd: string; args: CommandArgs}): Promise<unknown>;
}

interface ShellWindow {
  webkit?: {messageHandlers?: {tessarix?: ShellMessageHandler}};
  __tessarixEvent?: (handler: number, payload: unknown) => void;
}

// Outside the desktop window (a plain browser preview) every command fails with this text, which
// is what sends `loadEndpoint` to its fallback.
export const SHELL_UNAVAILABLE = 'desktop shell unavailable';

function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// The shell answers every call with one object: {ok: value} or {error: "text"}. The text is the
// command's own error, which screens show unchanged, so it becomes the Error's message as is.
export function createInvoke(handler: () => ShellMessageHandler | undefined): Invoke {
  return async<T>(name: string, args: CommandArgs = {}): Promise<T> => {
    const target = handler();
    if (!target) throw new Error(SHELL_UNAVAILABLE);
    let reply: unknown;
    try {
      reply = await target.postMessage({cmd: name, args});
    } catch (reason) {
      throw new Error(errorText(reason));
    }
    if (typeof reply === 'object' && reply !== null) {
      if ('error' in reply) throw new Error(String((reply as {error: unknown}).error));
      if ('ok' in reply) return (reply as {ok: T}).ok;
    }
    throw new Error(`unreadable reply to ${name}`);
  };
}

function shellWindow(): ShellWindow { return globalThis as unknown as ShellWindow; }

export const invoke: Invoke = createInvoke(() => shellWindow().webkit?.messageHandlers?.tessarix);

export type EventHandler = (payload: unknown) => void;

// Handlers are numbered by the page; the shell only knows the number and calls
// `__tessarixEvent(number, payload)` for every event it emits to that listener.
const eventHandlers = new Map<number, EventHandler>();
let nextHandler = 1;

function deliverEvent(handler: number, payload: unknown): void {
  eventHandlers.get(handler)?.(payload);
}

export async function unlisten(event: string, eventId: number): Promise<void> {
  await invoke('plugin:event|unlisten', {event, eventId});
}

// Answers the function that stops listening again.
export async function listen(event: string, handler: EventHandler): Promise<() => Promise<void>> {
  const number = nextHandler++;
  eventHandlers.set(number, handler);
  shellWindow().__tessarixEvent = deliverEvent;
  try {
    const eventId = await invoke<number>('plugin:event|listen', {event, handler: number});
    return async () => {
      eventHandlers.delete(number);
      await unlisten(event, eventId);
    };
  } catch (reason) {
    eventHandlers.delete(number);
    throw reason;
  }
}
