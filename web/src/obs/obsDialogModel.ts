// The OBS connection dialog's logic without the DOM: the form fields that live as long as the
// window, the guide platform chosen on each opening, the read of the stored settings and the save
// with its message. The desktop never hands out the stored password, so an untouched password
// field asks the desktop to keep the stored one; only "Remove saved password" clears it.
import type {Invoke} from '../bridge';
import {detectDesktopPlatform} from '../format';
import type {DesktopPlatform} from '../records';
import type {InterfaceState} from '../state';
import type {TimerId, Timers} from '../timers';
import {DEFAULT_OBS_HOST, DEFAULT_OBS_PORT, type GuidePlatform} from './obsGuide';

export const SAVED_MESSAGE = 'Saved! Connecting...';
export const SAVE_FAILED_MESSAGE = 'Failed to save configuration';
export const LOAD_FAILED_LOG = 'Failed to load OBS config';
export const SAVED_MESSAGE_MS = 3000;

export const PASSWORD_PLACEHOLDER = 'Leave blank if authentication disabled';
export const STORED_PASSWORD_PLACEHOLDER = 'Password saved. Leave blank to keep it';

interface ObsConfigView {
  host?: unknown;
  port?: unknown;
  hasPassword?: unknown;
}

export interface ObsForm {
  host: string;
  port: string;
  password: string;
  passwordVisible: boolean;
  saving: boolean;
  message: string|null;
  // Whether the desktop said, at the last read or save, that a password is stored.
  passwordStored: boolean;
  guidePlatform: GuidePlatform;
}

export interface SaveObsConfigArgs {
  host: string;
  port: number;
  password: string|null;
  keepPassword: boolean;
  [key: string]: unknown;
}

export interface ObsDialogDeps {
  invoke: Invoke;
  timers: Pick<Timers, 'setTimeout'|'clearTimeout'>;
  log: (text: string, error: unknown) => void;
  // The platform guess when the desktop has not reported one (the browser's by default).
  detectPlatform?: () => DesktopPlatform;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function guidePlatformOf(desktopPlatform: unknown): GuidePlatform|null {
  return desktopPlatform === 'windows' || desktopPlatform === 'macos' ||
          desktopPlatform === 'linux' ?
      desktopPlatform :
      null;
}

export function saveArguments(
    form: Pick<ObsForm, 'host'|'port'|'password'>, removePassword: boolean): SaveObsConfigArgs {
  const host = form.host.trim() || DEFAULT_OBS_HOST;
  const port = Number.parseInt(form.port, 10);
  const password = removePassword || form.password === '' ? null : form.password;
  return {
    host,
    port: Number.isNaN(port) ? DEFAULT_OBS_PORT : port,
    password,
    keepPassword: password === null && !removePassword,
  };
}

export class ObsDialogModel {
  private state: ObsForm;
  private readonly listeners = new Set<() => void>();
  private messageTimer: TimerId|null = null;
  private shownOpen = false;
  private readonly detectPlatform: () => DesktopPlatform;

  constructor(private readonly deps: ObsDialogDeps) {
    this.detectPlatform = deps.detectPlatform ?? (() => detectDesktopPlatform());
    this.state = {
      host: DEFAULT_OBS_HOST,
      port: String(DEFAULT_OBS_PORT),
      password: '',
      passwordVisible: false,
      saving: false,
      message: null,
      passwordStored: false,
      guidePlatform: 'windows',
    };
  }

  get form(): Readonly<ObsForm> { return this.state; }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Follows the frame's open flag: each opening resets the guide platform and reads the settings.
  follow(state: Pick<InterfaceState, 'obsOpen'|'snapshot'>): void {
    if (state.obsOpen === this.shownOpen) return;
    this.shownOpen = state.obsOpen;
    if (!state.obsOpen) return;
    const guidePlatform = guidePlatformOf(state.snapshot?.desktopPlatform) ?? this.detectPlatform();
    this.change({guidePlatform});
    void this.readStored();
  }

  setHost(host: string): void { this.change({host}); }
  setPort(port: string): void { this.change({port}); }
  setPassword(password: string): void { this.change({password}); }
  togglePasswordVisible(): void { this.change({passwordVisible: !this.state.passwordVisible}); }
  chooseGuidePlatform(guidePlatform: GuidePlatform): void { this.change({guidePlatform}); }

  // "Save & Connect"; the page's own form check has passed when this runs.
  save(): Promise<void> { return this.saveWith(false); }

  // Saves the form with no password, which is the only way the stored one is cleared.
  removeStoredPassword(): Promise<void> { return this.saveWith(true); }

  private async readStored(): Promise<void> {
    let view: ObsConfigView;
    try {
      view = await this.deps.invoke<ObsConfigView>('get_obs_config', {});
    } catch (error) {
      this.deps.log(LOAD_FAILED_LOG, error);
      return;
    }
    const next: Partial<ObsForm> = {passwordStored: view?.hasPassword === true};
    if (typeof view?.host === 'string' && view.host !== '') next.host = view.host;
    if (typeof view?.port === 'number' && view.port !== 0) next.port = String(view.port);
    this.change(next);
  }

  private async saveWith(removePassword: boolean): Promise<void> {
    if (this.state.saving) return;
    this.cancelMessageTimer();
    const args = saveArguments(this.state, removePassword);
    this.change({saving: true, message: null});
    try {
      await this.deps.invoke('save_obs_config', args);
      const passwordStored =
          args.password !== null || (args.keepPassword && this.state.passwordStored);
      const next: Partial<ObsForm> = {saving: false, message: SAVED_MESSAGE, passwordStored};
      if (removePassword) next.password = '';
      this.change(next);
      // Cleared by time alone: closing and opening the dialog meanwhile does not keep it.
      this.messageTimer = this.deps.timers.setTimeout(() => {
        this.messageTimer = null;
        this.change({message: null});
      }, SAVED_MESSAGE_MS);
    } catch (error) {
      this.change({saving: false, message: errorText(error) || SAVE_FAILED_MESSAGE});
    }
  }

  private cancelMessageTimer(): void {
    if (this.messageTimer === null) return;
    this.deps.timers.clearTimeout(this.messageTimer);
    this.messageTimer = null;
  }

  private change(next: Partial<ObsForm>): void {
    this.state = {...this.state, ...next};
    for (const listener of [...this.listeners]) listener();
  }
}
