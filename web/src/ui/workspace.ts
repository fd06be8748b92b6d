// The workspace: exactly one screen at a time. A screen is built when it becomes current and
// dropped when it stops being current, so its local values go with it; what has to survive a
// change of screen lives in the interface state.
import type {DesktopActions} from '../desktop';
import {createScreenCameraScreen} from '../camera/screenCamera';
import {createComputersScreen} from '../computers/computersScreen';
import {createDeckScreen} from '../deck/screen';
import {createDevicesScreen} from '../devices/devicesScreen';
import {SCREEN_TABS} from '../frameText';
import {createStatusScreen} from '../status/statusScreen';
import type {ScreenId} from '../records';
import type {InterfaceState} from '../state';
import {el, type Component} from './dom';

// The screens come with their own work; until then each is its panel and heading.
function placeholderScreen(id: ScreenId, heading: string): Component<InterfaceState> {
  const element =
      el('section', {className: `screen screen-${id}`, attrs: {'aria-label': heading}}, [
        el('div', {className: 'panel'}, [el('h2', {className: 'panel-heading', text: heading})]),
      ]);
  return {element, update() {}};
}

function buildScreen(id: ScreenId, actions: DesktopActions): Component<InterfaceState> {
  const heading = SCREEN_TABS.find((tab) => tab.id === id)?.label ?? id;
  if (id === 'deck') return createDeckScreen(heading, actions);
  if (id === 'devices') return createDevicesScreen(actions);
  if (id === 'computers') return createComputersScreen(actions);
  if (id === 'status') return createStatusScreen(actions);
  if (id === 'media') return createScreenCameraScreen(actions);
  return placeholderScreen(id, heading);
}

export function createWorkspace(actions: DesktopActions): Component<InterfaceState> {
  const element = el('main', {className: 'workspace'});
  let shownId: ScreenId|null = null;
  let screen: Component<InterfaceState>|null = null;
  return {
    element,
    update(state) {
      if (state.currentScreen !== shownId) {
        screen?.destroy?.();
        shownId = state.currentScreen;
        screen = buildScreen(shownId, actions);
        element.replaceChildren(screen.element);
      }
      screen?.update(state);
    },
  };
}
