// What the browser cases share: playwright-core from web/node_modules, Debian's chromium, the
// stand-in for the window's message handler (an init script that posts each invoke to the test
// server's bridge, which answers {ok} or {error} as the window does), screenshots, and the run
// of one named case.
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.env.TESSARIX_WEB_DIR, 'package.json'));
const { chromium } = require('playwright-core');

export const pageUrl = process.env.TESSARIX_PAGE_URL;
export const shotDir = process.env.TESSARIX_TEST_SHOTS;
export const wait = { timeout: 30000 };

function shellBridge() {
  window.webkit = {
    messageHandlers: {
      tessarix: {
        postMessage: (message) =>
          fetch('/__bridge', { method: 'POST', body: JSON.stringify(message) }).then((r) => r.json()),
      },
    },
  };
}

// A page in a fresh browser profile. `onboarded` (the default) stands for a computer where
// onboarding was finished on an earlier start: the page then starts the services itself and no
// preflight overlay covers the screens.
export async function openPage(browser, { onboarded = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 820 } });
  await context.addInitScript(shellBridge);
  if (onboarded) {
    await context.addInitScript(() =>
      localStorage.setItem('tessarix.onboarding-completed-v1', '1'));
  }
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (line) => {
    if (line.type() === 'error') problems.push(`console: ${line.text()}`);
  });
  return { page, problems };
}

export async function shot(page, name) {
  await page.screenshot({ path: path.join(shotDir, `${name}.png`) });
}

// Runs the case named on the command line among `cases` in a fresh headless chromium.
export async function runCase(cases) {
  const name = process.argv[2];
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
  try {
    await cases[name](browser);
    console.log(`browser case ${name}: ok`);
  } finally {
    await browser.close();
  }
}
