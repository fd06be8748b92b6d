// Kept out of the main bundle: the version is asked for only on Windows, after the first preflight.
import {invoke} from './bridge';

export function getWindowsVersion(): Promise<string> {
  return invoke<string>('plugin:app|version', {});
}
