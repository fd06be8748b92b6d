// The shell bridge: command calls, their replies and failures, and event delivery.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {createInvoke, listen, SHELL_UNAVAILABLE, type ShellMessageHandler} from '../src/bridge';

function shell(answer: (message: {cmd: string; args: unknown}) => Promise<unknown>) {
  const posted: Array<{cmd: string; args: unknown}> = [];
  const handler: ShellMessageHandler = {
    postMessage(message) {
      posted.push(message);
      return answer(message);
    },
  };
  return {handler, posted};
}

describe('command calls', () => {
  test('posts the name and arguments, {} when none, and resolves with the ok value', async () => {
    const {handler, posted} = shell(async () => ({ok: {servicesStarted: true}}));
    const invoke = createInvoke(() => handler);
    assert.deepEqual(await invoke('start_companion_services'), {servicesStarted: true});
    await invoke('set_autostart_enabled', {enabled: true});
    assert.deepEqual(posted, [
      {cmd: 'start_companion_services', args: {}},
      {cmd: 'set_autostart_enabled', args: {enabled: true}},
    ]);
  });

  test('an ok value of null is a reply, not a failure', async () => {
    const invoke = createInvoke(() => shell(async () => ({ok: null})).handler);
    assert.equal(await invoke('cancel_pairing'), null);
  });

  test('failures reject with the exact text', async () => {
    const cases: Array<[string, () => ShellMessageHandler | undefined, string]> = [
      [
        'command error', () => shell(async () => ({error: 'Choose Extended or Mirror.'})).handler,
        'Choose Extended or Mirror.'
      ],
      ['no shell', () => undefined, SHELL_UNAVAILABLE],
      [
        'shell refuses the post', () => shell(() => Promise.reject('handler gone')).handler,
        'handler gone'
      ],
      ['reply of neither form', () => shell(async () => 'yes').handler, 'unreadable reply to ping'],
    ];
    for (const [name, handler, text] of cases) {
      await assert.rejects(createInvoke(handler)('ping'), {message: text}, name);
    }
    assert.equal(SHELL_UNAVAILABLE, 'desktop shell unavailable');
  });
});

describe('shell events', () => {
  test(
      'listen registers a numbered handler, receives deliveries, and unlistens with the event id',
      async () => {
        const {handler, posted} = shell(
            async (message) => (message.cmd === 'plugin:event|listen' ? {ok: 7} : {ok: null}));
        const page = globalThis as {
          webkit?: unknown;
          __tessarixEvent?: (handler: number, payload: unknown) => void
        };
        page.webkit = {messageHandlers: {tessarix: handler}};
        try {
          const received: unknown[] = [];
          const stop = await listen('shortcut-recorded', (payload) => received.push(payload));
          const listenCall = posted[0];
          assert.equal(listenCall?.cmd, 'plugin:event|listen');
          const number = (listenCall?.args as {handler: number}).handler;
          assert.deepEqual(listenCall?.args, {event: 'shortcut-recorded', handler: number});

          page.__tessarixEvent?.(number, {shortcut: 'Ctrl+K'});
          page.__tessarixEvent?.(number + 100, 'not ours');
          await stop();
          page.__tessarixEvent?.(number, 'after unlisten');
          assert.deepEqual(received, [{shortcut: 'Ctrl+K'}]);
          assert.deepEqual(
              posted[1],
              {cmd: 'plugin:event|unlisten', args: {event: 'shortcut-recorded', eventId: 7}});
        } finally {
          delete page.webkit;
        }
      });
});
