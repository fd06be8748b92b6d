// What the camera screens run on in the window: the desktop shell's commands, the browser's
// timers and the window's focus. Tests hand the screens stand-ins instead.
import {invoke} from '../bridge';
import {browserTimers} from '../timers';
import type {CameraDeps} from './statusHolder';

export const browserCameraDeps: CameraDeps = {
  invoke,
  timers: browserTimers,
  onWindowFocus(listener) {
    window.addEventListener('focus', listener);
    return () => window.removeEventListener('focus', listener);
  },
};
