// The Screen & Camera screen: its heading with the way to the feature set-up dialog, and the two
// tabs Camera and Second Screen. Both panels exist while the screen does, so the camera keeps
// polling behind the Second Screen tab; the screen opens on Camera every time.
import './camera.css';

import type {DesktopActions} from '../desktop';
import {createSecondScreenPanel} from '../secondScreen/secondScreenPanel';
import type {InterfaceState} from '../state';
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {createCameraPanel} from './cameraPanel';
import {browserCameraDeps} from './cameraDeps';
import type {CameraDeps} from './statusHolder';
import {button} from './webcamSetup';

type Tab = 'camera'|'secondScreen';

// The key that moves the selection in the tab list, or none.
export function tabForKey(key: string, current: Tab): Tab|null {
  switch (key) {
    case 'ArrowLeft':
    case 'ArrowRight':
      return current === 'camera' ? 'secondScreen' : 'camera';
    case 'Home':
      return 'camera';
    case 'End':
      return 'secondScreen';
    default:
      return null;
  }
}

export function createScreenCameraScreen(
    actions: DesktopActions, deps: CameraDeps = browserCameraDeps): Component<InterfaceState> {
  const camera = createCameraPanel(deps);
  const secondScreen = createSecondScreenPanel(actions);
  let selected: Tab = 'camera';

  const tabButton = (id: Tab, label: string, extra: Node[]) => {
    const element =
        el('button', {
          className: 'cam-tab',
          attrs: {
            type: 'button',
            role: 'tab',
            id: `cam-tab-${id}`,
            'aria-controls': `cam-tabpanel-${id}`
          },
        },
           [el('span', {text: label}), ...extra]);
    element.addEventListener('click', () => select(id, false));
    return element;
  };
  const count = el('span', {className: 'cam-count'});
  const cameraTab = tabButton('camera', 'Camera', []);
  const screenTab = tabButton('secondScreen', 'Second Screen', [count]);
  const tabs =
      el('div', {
        className: 'cam-tabs',
        attrs: {role: 'tablist', 'aria-label': 'Screen and camera features'},
      },
         [cameraTab, screenTab]);
  tabs.addEventListener('keydown', (event) => {
    const next = tabForKey(event.key, selected);
    if (next === null) return;
    event.preventDefault();
    select(next, true);
  });
  const tabPanel = (id: Tab, child: HTMLElement) =>
      el('div', {
        className: 'cam-tabpanel',
        attrs: {role: 'tabpanel', id: `cam-tabpanel-${id}`, 'aria-labelledby': `cam-tab-${id}`},
      },
         [child]);
  const cameraPanel = tabPanel('camera', camera.element);
  const screenPanel = tabPanel('secondScreen', secondScreen.element);

  const setupHelp = button('dv-button secondary', 'Setup & help', () => actions.openFeatureSetup());
  const element =
      el('section', {className: 'screen cam-screen', attrs: {'aria-label': 'Screen & Camera'}},
         [
           el('header', {className: 'cam-screen-head'},
              [
                el('div', {},
                   [
                     el('h2', {className: 'cam-screen-title', text: 'Screen & Camera'}),
                     el('p', {
                       className: 'cam-muted',
                       text: 'Use a phone or tablet as a webcam or an extra display.'
                     }),
                   ]),
                setupHelp,
              ]),
           tabs,
           cameraPanel,
           screenPanel,
         ]);

  const show = () => {
    for (const [tab, id, panel] of [
             [cameraTab, 'camera', cameraPanel],
             [screenTab, 'secondScreen', screenPanel],
    ] as const) {
      const isSelected = selected === id;
      setAttr(tab, 'aria-selected', String(isSelected));
      tab.tabIndex = isSelected ? 0 : -1;
      tab.classList.toggle('active', isSelected);
      setShown(panel, isSelected);
    }
  };
  const select = (tab: Tab, focus: boolean) => {
    selected = tab;
    show();
    if (focus) (tab === 'camera' ? cameraTab : screenTab).focus();
  };
  show();

  return {
    element,
    update(state) {
      const sessions = state.displaySessions.length;
      setShown(count, sessions > 0);
      setText(count, String(sessions));
      setAttr(count, 'aria-label', sessions > 0 ? `${sessions} active displays` : null);
      camera.update(state);
      secondScreen.update(state);
    },
    destroy() {
      camera.destroy?.();
      secondScreen.destroy?.();
    },
  };
}
