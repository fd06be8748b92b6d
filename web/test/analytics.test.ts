// Usage analytics against a real HTTP server on loopback: when the queue posts, what the body
// holds, which replies keep the events for the next post, and that nothing goes out without consent
// or without a service address.
import assert from 'node:assert/strict';
import {createServer, type Server} from 'node:http';
import type {AddressInfo} from 'node:net';
import {after, before, beforeEach, describe, test} from 'node:test';

import {analyticsConsentAtStart, analyticsEnabled, analyticsEventsUrl, analyticsPlatform, filterAnalyticsParams, type Analytics, type AnalyticsBody, type AnalyticsFetch} from '../src/analytics';
import {FakeTimers, MemoryStorage, offlineAnalytics, settle} from './fakes';

interface Received {
  path: string;
  contentType: string|undefined;
  body: AnalyticsBody;
}

// Answers each post with the next scripted status (200 once the script runs out).
class AnalyticsService {
  received: Received[] = [];
  statuses: number[] = [];
  private server: Server|null = null;

  async start(): Promise<void> {
    this.server = createServer((request, response) => {
      let text = '';
      request.on('data', (chunk) => (text += chunk));
      request.on('end', () => {
        this.received.push({
          path: request.url ?? '',
          contentType: request.headers['content-type'],
          body: JSON.parse(text) as AnalyticsBody,
        });
        response.statusCode = this.statuses.shift() ?? 200;
        response.end();
      });
    });
    await new Promise<void>((resolve) => this.server?.listen(0, '127.0.0.1', resolve));
  }

  url(): string {
    const {port} = this.server?.address() as AddressInfo;
    return `http://127.0.0.1:${port}/v1/analytics/events`;
  }

  names(post: number): string[] {
    return this.received[post]?.body.events.map((event) => event.name) ?? [];
  }

  stop(): Promise<void> { return new Promise((resolve) => this.server?.close(() => resolve())); }
}

const service = new AnalyticsService();
before(() => service.start());
after(() => service.stop());
beforeEach(() => {
  service.received = [];
  service.statuses = [];
});

// Each post is counted when its reply has been handled, so a test can wait for it.
function harness({enabled = true, url = service.url() as string | null} = {}) {
  const storage = new MemoryStorage();
  if (enabled) storage.values.set('tessarix.analytics.enabled', 'true');
  const timers = new FakeTimers();
  let answered = 0;
  const post: AnalyticsFetch = async (address, init) => {
    try {
      return await fetch(address, init);
    } finally {
      answered++;
    }
  };
  const analytics = offlineAnalytics(storage, {timers, url, post});
  const posted = async (count: number) => {
    for (let i = 0; i < 200 && answered < count; i++) await new Promise((r) => setTimeout(r, 5));
    await settle();
    assert.equal(answered, count, `${count} posts answered`);
  };
  return {storage, timers, analytics, posted, answered: () => answered};
}

function record(analytics: Analytics, count: number, from = 0): void {
  for (let i = from; i < from + count; i++)
    analytics.trackEvent('tessarix_media_control', {command: `c${i}`});
}

describe('the analytics queue', () => {
  test('the tenth event posts at once; nine wait for the 30,000 ms timer', async () => {
    const h = harness();
    record(h.analytics, 9);
    await h.timers.advance(29_999);
    assert.equal(service.received.length, 0);
    await h.timers.advance(1);
    await h.posted(1);
    assert.equal(service.names(0).length, 9);

    record(h.analytics, 10, 9);
    await h.posted(2);
    assert.deepEqual(
        service.received[1]?.body.events.map((event) => event.params.command),
        ['c9', 'c10', 'c11', 'c12', 'c13', 'c14', 'c15', 'c16', 'c17', 'c18']);
    // That post cancelled the timer the first of those ten started.
    assert.equal(h.timers.pendingCount(), 0);
  });

  test('the body, the path, the header and the client id made on the first post', async () => {
    const h = harness();
    assert.equal(h.storage.values.has('tessarix.analytics.client-id'), false);
    h.analytics.trackEvent('tessarix_update_action', {result: 'snoozed', source: 'windowsStore'});
    await h.analytics.flushAnalytics();
    const [first] = service.received;
    assert.equal(first?.path, '/v1/analytics/events');
    assert.equal(first?.contentType, 'application/json');
    assert.deepEqual(first?.body, {
      clientId: '00000000-0000-4000-8000-000000000000',
      consent: true,
      platform: 'desktop_windows',
      appVersion: '0.1.0',
      buildType: 'production',
      events:
          [{name: 'tessarix_update_action', params: {result: 'snoozed', source: 'windowsStore'}}],
    });
    assert.equal(
        h.storage.values.get('tessarix.analytics.client-id'),
        '00000000-0000-4000-8000-000000000000');
    // A stored id is kept for ever.
    h.storage.values.set('tessarix.analytics.client-id', 'kept-id');
    h.analytics.trackEvent('tessarix_app_started');
    await h.analytics.flushAnalytics();
    assert.equal(service.received[1]?.body.clientId, 'kept-id');
  });

  test(
      'a 5xx reply or no reply puts the batch back at the front; other replies drop it',
      async () => {
        const h = harness();
        service.statuses = [503];
        record(h.analytics, 3);
        await h.analytics.flushAnalytics();
        assert.equal(h.analytics.queued().length, 3);
        h.analytics.trackEvent('tessarix_app_started');
        await h.analytics.flushAnalytics();
        assert.deepEqual(service.names(1), [
          'tessarix_media_control', 'tessarix_media_control', 'tessarix_media_control',
          'tessarix_app_started'
        ]);
        assert.deepEqual(service.received[1]?.body.events, [
          ...(service.received[0]?.body.events ?? []), {name: 'tessarix_app_started', params: {}}
        ]);
        assert.equal(h.analytics.queued().length, 0);

        service.statuses = [400];
        record(h.analytics, 2);
        await h.analytics.flushAnalytics();
        assert.equal(h.analytics.queued().length, 0);
        await h.analytics.flushAnalytics();
        assert.equal(service.received.length, 3);

        // Nothing listens on port 9: the request fails without a reply.
        const offline = harness({url: 'http://127.0.0.1:9/v1/analytics/events'});
        record(offline.analytics, 2);
        await offline.analytics.flushAnalytics();
        assert.equal(offline.analytics.queued().length, 2);
      });

  test('25 events per post, and at most 25 kept after a failed one', async () => {
    const h = harness();
    // Thirty events in one go: every tenth posts the ten before it, and all three posts fail.
    service.statuses = [503, 503, 503];
    record(h.analytics, 30);
    await h.posted(3);
    assert.deepEqual(service.received.map((post) => post.body.events.length), [10, 10, 10]);
    // Each batch came back to the front, and the queue was cut to 25 after each post.
    assert.equal(h.analytics.queued().length, 25);
    await h.analytics.flushAnalytics();
    assert.equal(service.received[3]?.body.events.length, 25);
    assert.equal(h.analytics.queued().length, 0);
  });

  test('a post in flight owns its events; a failure puts them ahead of newer ones', async () => {
    const h = harness();
    service.statuses = [500];
    record(h.analytics, 2);
    const flush = h.analytics.flushAnalytics();
    h.analytics.trackEvent('tessarix_app_started');
    await flush;
    assert.deepEqual(
        h.analytics.queued().map((event) => event.params.command ?? event.name),
        ['c0', 'c1', 'tessarix_app_started']);
  });
});

describe('consent and filtering', () => {
  test('only listed names, listed keys and values of at most 64 characters are recorded', () => {
    const h = harness();
    h.analytics.trackEvent('tessarix_secret_event', {result: 'x'});
    h.analytics.trackEvent('tessarix_connection_changed', {
      result: 'connected',
      transport: 't'.repeat(65),
      label: 'Open my banking app',
      legacy: false,
      source: 's'.repeat(64),
    });
    assert.deepEqual(h.analytics.queued(), [{
                       name: 'tessarix_connection_changed',
                       params: {result: 'connected', legacy: false, source: 's'.repeat(64)},
                     }]);
    assert.deepEqual(filterAnalyticsParams(undefined), {});
  });

  test('with no choice stored, or "false", nothing is queued; only "true" counts', async () => {
    for (const stored of [null, 'false', 'TRUE', 'yes']) {
      const h = harness({enabled: false});
      if (stored !== null) h.storage.values.set('tessarix.analytics.enabled', stored);
      record(h.analytics, 12);
      h.analytics.startPageAnalytics();
      await h.analytics.flushAnalytics();
      assert.equal(h.analytics.queued().length, 0, String(stored));
    }
    assert.equal(service.received.length, 0);
  });

  test(
      'switching off discards the queue and its timer; switching on records the switch first',
      async () => {
        const h = harness();
        record(h.analytics, 5);
        h.analytics.setAnalyticsEnabled(false);
        assert.equal(h.storage.values.get('tessarix.analytics.enabled'), 'false');
        assert.equal(h.analytics.queued().length, 0);
        assert.equal(h.timers.pendingCount(), 0);
        await h.timers.advance(30_000);
        assert.equal(service.received.length, 0);

        h.analytics.setAnalyticsEnabled(true);
        h.analytics.trackEvent('tessarix_app_started');
        assert.equal(h.storage.values.get('tessarix.analytics.enabled'), 'true');
        await h.analytics.flushAnalytics();
        assert.deepEqual(service.received[0]?.body.events, [
          {name: 'tessarix_analytics_enabled', params: {source: 'desktop_preferences'}},
          {name: 'tessarix_app_started', params: {}},
        ]);
      });

  test(
      'events of a failed post are dropped when analytics was switched off meanwhile', async () => {
        const h = harness();
        service.statuses = [503];
        record(h.analytics, 2);
        const flush = h.analytics.flushAnalytics();
        h.analytics.setAnalyticsEnabled(false);
        await flush;
        assert.equal(h.analytics.queued().length, 0);
      });

  test(
      'without a service address no request is made at all, whatever the switch says', async () => {
        const h = harness({url: null});
        record(h.analytics, 30);
        h.analytics.setAnalyticsEnabled(true);
        h.analytics.startPageAnalytics();
        await h.analytics.flushAnalytics();
        await h.timers.advance(60_000);
        assert.equal(h.answered(), 0);
        assert.equal(service.received.length, 0);
        assert.equal(h.analytics.queued().length, 0);
      });

  test('the page start records app start when on and flushes once on page hide', async () => {
    const storage = new MemoryStorage();
    storage.values.set('tessarix.analytics.enabled', 'true');
    const hides: Array<() => void> = [];
    let keepalive: boolean|undefined;
    const analytics = offlineAnalytics(storage, {
      url: service.url(),
      post: async (url, init) => {
        keepalive = init.keepalive;
        return fetch(url, init);
      },
      onPageHide: (listener) => hides.push(listener),
    });
    analytics.startPageAnalytics();
    analytics.startPageAnalytics();
    assert.equal(hides.length, 1);
    assert.deepEqual(
        analytics.queued().map((event) => event.name),
        ['tessarix_app_started', 'tessarix_app_started']);
    hides[0]?.();
    for (let i = 0; i < 200 && service.received.length === 0; i++)
      await new Promise((r) => setTimeout(r, 5));
    assert.equal(service.names(0).length, 2);
    assert.equal(keepalive, true);
  });
});

describe('analytics settings', () => {
  test('the choice and the checkbox start', () => {
    const cases: Array<[string | null, boolean, boolean]> = [
      [null, false, true],
      ['true', true, true],
      ['false', false, false],
      ['1', false, false],
    ];
    for (const [stored, enabled, checkbox] of cases) {
      const storage = new MemoryStorage();
      if (stored !== null) storage.values.set('tessarix.analytics.enabled', stored);
      assert.equal(analyticsEnabled(storage), enabled, String(stored));
      assert.equal(analyticsConsentAtStart(storage), checkbox, String(stored));
    }
    const broken = new MemoryStorage();
    broken.failing = true;
    assert.equal(analyticsEnabled(broken), false);
  });

  test('the post address of the build setting', () => {
    assert.equal(analyticsEventsUrl(''), null);
    assert.equal(analyticsEventsUrl('  '), null);
    assert.equal(analyticsEventsUrl('http://analytics.example'), null);
    assert.equal(
        analyticsEventsUrl('https://analytics.example/'),
        'https://analytics.example/v1/analytics/events');
    assert.equal(
        analyticsEventsUrl('https://analytics.example/base'),
        'https://analytics.example/base/v1/analytics/events');
  });

  test('the platform word', () => {
    assert.equal(analyticsPlatform('Mozilla/5.0 (Windows NT 10.0; Win64; x64)'), 'desktop_windows');
    assert.equal(analyticsPlatform('Mozilla/5.0 (X11; Linux x86_64)'), 'desktop_linux');
  });
});
