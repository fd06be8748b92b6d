// What the settings rows and the update reminder say, from the interface state alone.
import type {AutostartStatus, ObsState, ServerEndpoint, UpdateStatus} from '../records';

const CHANNEL_LABELS: Record<string, string> = {
  windowsStore: 'Microsoft Store',
  windowsStandaloneX86: 'Windows 32-bit installer',
  windowsStandalone: 'Windows installer',
};

// A channel this interface does not know yet is named by its own word.
export function releaseChannelLabel(channel: string): string {
  return CHANNEL_LABELS[channel] ?? channel;
}

export function autostartLine(status: AutostartStatus|null): string {
  if (status && !status.supported)
    return 'Unavailable in development builds. Launch this build from the project terminal.';
  return 'Start Tessarix companion automatically when signing into your computer';
}

export function autostartSwitchDisabled(status: AutostartStatus|null, busy: boolean): boolean {
  return status === null || !status.supported || busy;
}

export function obsRowLine(obs: ObsState|undefined): string {
  if (!obs?.isConnected)
    return 'Control recording, streaming, scenes, and audio sources from your deck';
  const scene = obs.currentScene ? ` · Scene: "${obs.currentScene}"` : '';
  return `Connected to local OBS WebSocket (Port 4455)${scene}`;
}

export function obsButtonLabel(obs: ObsState|undefined): string {
  return obs?.isConnected ? 'Configure / Guide' : 'Setup / Guide';
}

export interface NetworkIdentity {
  name: string;
  address: string|null;
}

export function networkIdentity(endpoint: ServerEndpoint|null): NetworkIdentity {
  return {
    name: endpoint?.desktopName || 'This computer',
    address: endpoint?.lanAddresses[0] ?? null,
  };
}

export interface UpdateReminderText {
  role: 'alert'|'status';
  title: string;
  sentence: string;
  button: string;
  closable: boolean;
}

export function updateReminderText(status: UpdateStatus, opening: boolean): UpdateReminderText {
  const required = status.updateRequired;
  const tail = required ? ' This installed version is no longer supported.' : '';
  let button = 'Update now';
  if (status.channel === 'windowsStore') button = 'Open Store';
  if (opening) button = 'Opening...';
  return {
    role: required ? 'alert' : 'status',
    title: required ? 'Tessarix update required' : 'Tessarix update available',
    sentence: `Version ${status.latestVersion} is ready through ${
        releaseChannelLabel(status.channel)}.${tail}`,
    button,
    closable: !required,
  };
}
