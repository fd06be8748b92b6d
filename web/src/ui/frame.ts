// The frame around every screen: header, workspace, footer, and the layer that the dialogs will
// float in. It renders the controller's state; every change updates the parts in place.
import type {DesktopController} from '../desktop';
import type {InterfaceState} from '../state';
import {el, type Component} from './dom';
import {createFooter} from './footer';
import {createHeader} from './header';
import {createWorkspace} from './workspace';

export function createFrame(controller: DesktopController): Component<InterfaceState> {
  const {actions, store} = controller;
  const parts = [createHeader(actions), createWorkspace(actions), createFooter(actions)];
  // Dialogs exist only while open; none is built yet, so the layer stays empty.
  const layers = el('div', {className: 'layers'});
  const element = el('div', {className: 'frame'}, [...parts.map((part) => part.element), layers]);
  const update = (state: InterfaceState) => {
    for (const part of parts) part.update(state);
  };
  update(store.get());
  const unsubscribe = store.subscribe(update);
  return {
    element,
    update,
    destroy() {
      unsubscribe();
      controller.dispose();
    },
  };
}
