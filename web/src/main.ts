// Page start: mark the platform on the document, wire the frame to the desktop shell, the local
// companion server and the browser's clock and events, and mount it behind the first frame.
import './style.css';

import {Analytics} from './analytics';
import {invoke} from './bridge';
import {analyticsUrl, devToken} from './config';
import {createDesktopController} from './desktop';
import {detectDesktopPlatform} from './format';
import {deckIconRenderer} from './icons/deckIconRenderer';
import {exposeIconHarness} from './icons/iconHarness';

import type {PageEvents} from './reads';
import {pageStorage} from './storage';
import {browserTimers} from './timers';
import {createFrame} from './ui/frame';

const pageEvents: PageEvents = (event, listener) => {
  if (event === 'focus') {
    window.addEventListener('focus', listener);
    return () => window.removeEventListener('focus', listener);
  }
  const onVisibility = () => {
    if (document.visibilityState === 'visible') listener();
  };
  document.addEventListener('visibilitychange', onVisibility);
  return () => document.removeEventListener('visibilitychange', onVisibility);
};

document.documentElement.setAttribute('data-desktop-platform', detectDesktopPlatform());

const analytics = new Analytics({
  storage: pageStorage(),
  timers: browserTimers,
  fetch: (url, init) => fetch(url, init),
  url: analyticsUrl,
  userAgent: navigator.userAgent,
  randomUuid: () => crypto.randomUUID(),
  onPageHide: (listener) => window.addEventListener('pagehide', listener),
});

const controller = createDesktopController({
  invoke,
  openSocket: (url) => new WebSocket(url),
  timers: browserTimers,
  pageEvents,
  storage: pageStorage(),
  trackEvent: analytics.trackEvent,
  startPageAnalytics: analytics.startPageAnalytics,
  setAnalyticsEnabled: analytics.setAnalyticsEnabled,
  loadVersion: () => import('./windowsVersion').then((module) => module.getWindowsVersion()),
  log: (text, error) => console.error(text, error),
  devToken,
  migrateDeckIcons: async (profiles) => {
    const migrated = await deckIconRenderer.migrateDeckIcons(profiles);
    return migrated.modified ? migrated.profiles : null;
  },
});

// The frame is built once the page's first frame, its background, is on the screen: building and
// laying out the frame takes longer than that first frame, so the window shows the interface's
// colour as soon as a bare page would, and the frame follows in the next one. A second animation
// frame begins only after the first was drawn.
const afterFirstFrame = (run: () => void) =>
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(run, 0)));

const root = document.getElementById('root');
if (root) {
  afterFirstFrame(() => {
    root.replaceChildren(createFrame(controller).element);
    controller.start();
    exposeIconHarness(window, controller.store);
  });
}
