// The frame around every screen: header, workspace, footer, and the layer that the dialogs will
// float in. It renders the controller's state; every change updates the parts in place.
import type {DesktopController} from '../desktop';
import type {InterfaceState} from '../state';
import {el, type Component} from './dom';
import {createObsDialog} from '../obs/obsDialog';
import {createFeatureSetup} from '../preflight/featureSetup';
import {createPreflightOverlay} from '../preflight/overlay';
import {createClipboardConsent} from '../settings/clipboardConsent';
import {createSettingsDialog} from '../settings/settingsDialog';
import {createUpdateBanner} from '../settings/updateBanner';
import {createDriverGuide} from '../secondScreen/driverGuide';
import {createUsbHelp} from '../usbHelp/usbHelpDialog';
import {createFooter} from './footer';
import {createHeader} from './header';
import {createWorkspace} from './workspace';

export function createFrame(controller: DesktopController): Component<InterfaceState> {
  const {actions, store} = controller;
  // Lowest first. Dialogs exist only while open, each in its slot of the layer; the OBS dialog
  // alone stays for the window's life, only shown or hidden, so its form keeps what was typed.
  const dialogs = [
    createSettingsDialog(actions),
    createUpdateBanner(actions),
    createObsDialog(actions),
    createPreflightOverlay(actions),
    createClipboardConsent(actions),
    createDriverGuide(actions),
    // The USB help and the feature set-up share the top layer.
    createUsbHelp(actions),
    createFeatureSetup(actions),
  ];
  const parts = [createHeader(actions), createWorkspace(actions), createFooter(actions)];
  const layers = el('div', {className: 'layers'}, dialogs.map((dialog) => dialog.element));
  const element = el('div', {className: 'frame'}, [...parts.map((part) => part.element), layers]);
  const update = (state: InterfaceState) => {
    for (const part of [...parts, ...dialogs]) part.update(state);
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
