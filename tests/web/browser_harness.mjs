// What the browser cases share: playwright-core from web/node_modules, Debian's chromium, the
// stand-in for the window's message handler (an init script that posts each invoke to the test
// server's bridge, which answers {ok} or {error} as the window does), screenshots, the lines a
// case exchanges with its python half, and the run of one named case.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';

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
// `seenSetups`: the screens whose first-visit set-up guide counts as shown already, for a case
// that visits them for what lies under the guide.
export async function openPage(browser, { onboarded = true, seenSetups = [] } = {}) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 820 } });
  await context.addInitScript(shellBridge);
  if (onboarded) {
    await context.addInitScript(() =>
      localStorage.setItem('tessarix.onboarding-completed-v1', '1'));
  }
  for (const screen of seenSetups) {
    await context.addInitScript((key) => localStorage.setItem(key, '1'),
                                `tessarix.section-setup-v1.windows.${screen}`);
  }
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (line) => {
    if (line.type() === 'error') problems.push(`console: ${line.text()}`);
  });
  return { page, problems };
}

// The python half of a case answers on this process's standard input, a line at a time; read
// only by the cases that talk to it, so that the others do not hold standard input open.
let pythonLines = null;
let fromPython = null;

export async function expectLine(text) {
  if (fromPython === null) {
    pythonLines = readline.createInterface({ input: process.stdin });
    fromPython = pythonLines[Symbol.asyncIterator]();
  }
  const { value, done } = await fromPython.next();
  assert.equal(done ? null : value.trim(), text);
}

// Says `line` to the python half and waits for its `reply`.
export async function ask(line, reply) {
  console.log(line);
  await expectLine(reply);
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
    pythonLines?.close();
    await browser.close();
  }
}
