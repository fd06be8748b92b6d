// The browser half of frame_test.py: one case per run, against the page at TESSARIX_PAGE_URL.
import assert from 'node:assert/strict';

import { openPage, pageUrl, runCase, shot, wait } from './browser_harness.mjs';

const cases = {
  // The frame over a live session: the version through the shell, the connection pill, the
  // paired and connected devices of a real snapshot, and navigation between the screens.
  async frame(browser) {
    const { page, problems } = await openPage(browser, { seenSetups: ['devices'] });
    const response = await page.goto(pageUrl);
    assert.equal(await page.title(), 'Tessarix Desktop');
    const policy = response.headers()['content-security-policy'];
    assert.match(policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;/);

    await page.getByRole('heading', { name: 'Tessarix', exact: true }).waitFor(wait);
    await page.getByText('v0.1.17', { exact: true }).waitFor(wait);
    await page.getByText('PC ONLINE', { exact: true }).waitFor(wait);
    await page.getByText('1 Device Connected', { exact: true }).waitFor(wait);
    const devicesTab = page.getByRole('button', { name: 'Devices', exact: true });
    await page.locator('[title="1 device connected"]').waitFor(wait);
    await shot(page, 'web-frame-deck');

    const tabs = page.getByRole('navigation', { name: 'Tessarix sections' });
    const labels = await tabs.getByRole('button').evaluateAll((buttons) =>
      buttons.map((b) => b.getAttribute('aria-label') ?? b.textContent.trim()));
    assert.deepEqual(labels, ['Deck', 'Devices', 'Computers', 'Screen & Camera', 'System & Media']);

    await devicesTab.click();
    assert.equal(await devicesTab.getAttribute('aria-current'), 'page');
    assert.equal(await page.getByRole('button', { name: 'Deck', exact: true })
      .getAttribute('aria-current'), null);
    await shot(page, 'web-frame-devices');

    // The play button sends a media command and stays; the group beside it opens System & Media.
    await page.getByRole('button', { name: 'Play', exact: true }).click();
    assert.equal(await devicesTab.getAttribute('aria-current'), 'page');
    await page.getByText('No track playing', { exact: true }).click();
    assert.equal(await page.getByRole('button', { name: 'System & Media', exact: true })
      .getAttribute('aria-current'), 'page');
    await shot(page, 'web-frame-status');

    // A device name is text, never markup.
    assert.equal(await page.locator('#root b').count(), 0);
    assert.deepEqual(problems, []);
  },

  // The policy of the embedded pages: an inline script added to the page does not run, a path
  // naming no file answers the page, the stylesheet comes without a policy.
  async policy(browser) {
    const { page } = await openPage(browser, { seenSetups: ['devices'] });
    await page.goto(pageUrl);
    await page.getByRole('heading', { name: 'Tessarix', exact: true }).waitFor(wait);
    const outcome = await page.evaluate(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const script = document.createElement('script');
      script.textContent = 'window.__injected = true;';
      document.body.append(script);
      await new Promise((resolve) => setTimeout(resolve, 300));
      return { ran: window.__injected === true, violations };
    });
    assert.equal(outcome.ran, false);
    assert.ok(outcome.violations.some((d) => d.startsWith('script-src')), JSON.stringify(outcome));

    const elsewhere = await page.goto(new URL('/no/such/screen', pageUrl).href);
    assert.equal(await page.title(), 'Tessarix Desktop');
    assert.ok(elsewhere.headers()['content-security-policy']);
    // The test's own requests go to the address itself: node does not resolve *.localhost.
    const direct = (address) => new URL(new URL(address).pathname, 'http://127.0.0.1/').href;
    const sheet = await page.evaluate(() => document.querySelector('link[rel=stylesheet]').href);
    const css = await page.request.get(direct(sheet));
    assert.equal(css.headers()['content-type'], 'text/css');
    assert.equal(css.headers()['content-security-policy'], undefined);
    // The bridge hears program commands from the embedded pages only.
    const refused = await page.request.post(direct(new URL('/__bridge', pageUrl).href), {
      headers: { Origin: 'http://elsewhere.localhost' },
      data: JSON.stringify({ cmd: 'server_endpoint', args: {} }),
    });
    const reply = await refused.json();
    assert.ok(typeof reply.error === 'string' && !('ok' in reply), JSON.stringify(reply));
    await shot(page, 'web-policy');
  },
};

await runCase(cases);
