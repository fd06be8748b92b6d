// The Second Screen panel's actions and the driver guide's: the start mode (read once per window,
// then changed only here), a running session's mode and its stop. Sessions are never edited here:
// each reply replaces the whole list, as a "display.status" message does.
import type {Invoke} from '../bridge';
import {errorText} from '../preflight/actions';
import type {Store} from '../state';
import {sessionList, startModeOfReply, type SecondScreenView, type StartMode} from './secondScreenModel';

export interface SecondScreenActionsDeps {
  store: Store;
  invoke: Invoke;
}

export class SecondScreenActions {
  constructor(private readonly deps: SecondScreenActionsDeps) {}

  // Reads the start mode once the preflight first reports Windows; answers the unsubscribe.
  start(): () => void {
    const {store} = this.deps;
    this.readStartModeWhenKnown();
    return store.subscribe(() => this.readStartModeWhenKnown());
  }

  openDriverGuide(): void {
    this.change({error: null, guideError: null});
    this.deps.store.update({driverGuideOpen: true});
  }

  closeDriverGuide(): void { this.deps.store.update({driverGuideOpen: false}); }

  // "Use Mirror without a driver".
  async useMirror(): Promise<void> {
    if (this.view().guideSaving) return;
    this.change({guideSaving: true, guideError: null});
    try {
      await this.deps.invoke('set_second_screen_start_mode', {mode: 'mirror'});
      this.change({startMode: 'mirror'});
      this.closeDriverGuide();
    } catch (error) {
      this.change({guideError: errorText(error)});
    }
    this.change({guideSaving: false});
  }

  // The marked choice moves only once the desktop has stored it.
  async chooseStartMode(mode: StartMode): Promise<void> {
    this.change({error: null});
    try {
      await this.deps.invoke('set_second_screen_start_mode', {mode});
      this.change({startMode: mode});
    } catch (error) {
      this.change({error: errorText(error)});
    }
  }

  chooseSessionMode(sessionId: string, mode: StartMode): Promise<void> {
    return this.changeSession(sessionId, 'configure_second_screen_mode', {sessionId, mode});
  }

  stop(sessionId: string): Promise<void> {
    return this.changeSession(sessionId, 'stop_second_screen', {sessionId});
  }

  private async changeSession(sessionId: string, command: string, args: Record<string, unknown>):
      Promise<void> {
    // Its buttons are disabled meanwhile; a second press that slips through sends nothing.
    if (this.view().pendingSessionIds.includes(sessionId)) return;
    this.change({pendingSessionIds: [...this.view().pendingSessionIds, sessionId], error: null});
    try {
      const sessions = sessionList(await this.deps.invoke(command, args));
      if (sessions) this.deps.store.update({displaySessions: sessions});
    } catch (error) {
      this.change({error: errorText(error)});
    }
    // Another session's change may still run; only this one's mark is cleared.
    const pending = [...this.view().pendingSessionIds];
    pending.splice(pending.indexOf(sessionId), 1);
    this.change({pendingSessionIds: pending});
  }

  private readStartModeWhenKnown(): void {
    const state = this.deps.store.get();
    if (state.secondScreen.startModeRead || state.preflight?.platform !== 'windows') return;
    this.change({startModeRead: true});
    this.deps.invoke('second_screen_start_mode', {})
        .then((reply) => this.change({startMode: startModeOfReply(reply)}))
        .catch(
            () => {
                // The default, Extended, stays.
            });
  }

  private view(): SecondScreenView { return this.deps.store.get().secondScreen; }

  private change(next: Partial<SecondScreenView>): void {
    this.deps.store.update({secondScreen: {...this.view(), ...next}});
  }
}
