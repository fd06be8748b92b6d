// What the System & Media screen shows, worked out from the interface state alone: the now-playing
// texts and buttons, the four metric tiles and the four service chips. The screen keeps nothing of
// its own, so every text here follows the latest snapshot.
import {assetUrl} from '../endpoint';
import {formatNetworkRate, formatPercent, formatTemperature} from '../format';
import {deviceCounts} from '../frameText';
import type {MusicState, ObsState, StateSnapshot} from '../records';
import type {InterfaceState} from '../state';

export type MediaCommand = 'previous'|'play_pause'|'next';

export interface NowPlaying {
  source: string;
  title: string;
  artist: string;
  // The artwork's address, or null for the music-note picture.
  artworkUrl: string|null;
  playing: boolean;
}

function nonEmpty(text: string|null|undefined): string|null {
  return typeof text === 'string' && text !== '' ? text : null;
}

export function nowPlaying(state: Pick<InterfaceState, 'snapshot'|'endpoint'>): NowPlaying {
  const music: MusicState|undefined = state.snapshot?.music;
  const artworkId = nonEmpty(music?.artworkAssetId);
  return {
    source: nonEmpty(music?.source) ?? 'system',
    title: nonEmpty(music?.title) ?? 'No track',
    artist: nonEmpty(music?.artist) ?? 'Waiting for media session',
    artworkUrl: artworkId ? assetUrl(state.endpoint, artworkId) : null,
    playing: music?.isPlaying === true,
  };
}

export interface TransportButton {
  name: string;
  tooltip: string;
  icon: 'previous'|'play'|'pause'|'next';
  command: MediaCommand;
}

// Never disabled: with no media session or no connection the message is simply dropped.
export function transportButtons(playing: boolean): TransportButton[] {
  const main = playing ? 'Pause' : 'Play';
  return [
    {name: 'Previous track', tooltip: 'Previous', icon: 'previous', command: 'previous'},
    {name: main, tooltip: main, icon: playing ? 'pause' : 'play', command: 'play_pause'},
    {name: 'Next track', tooltip: 'Next', icon: 'next', command: 'next'},
  ];
}

export function liveBadge(snapshot: StateSnapshot|null): 'LIVE'|'WAITING' {
  return snapshot ? 'LIVE' : 'WAITING';
}

export interface MetricTileText {
  label: string;
  value: string;
  progress: number|null;
}

function numberOrNull(value: unknown): number|null {
  return typeof value === 'number' && !Number.isNaN(value) ? value : null;
}

export function metricTiles(snapshot: StateSnapshot|null): MetricTileText[] {
  const system = snapshot?.system;
  return [
    {
      label: 'CPU',
      value: formatPercent(system?.cpuPercent),
      progress: numberOrNull(system?.cpuPercent)
    },
    {
      label: 'Memory',
      value: formatPercent(system?.memoryPercent),
      progress: numberOrNull(system?.memoryPercent),
    },
    {label: 'CPU temp', value: formatTemperature(system?.cpuTemperatureCelsius), progress: null},
    {
      label: 'Network',
      value: formatNetworkRate(system?.networkRxBytesPerSec, system?.networkTxBytesPerSec),
      progress: null,
    },
  ];
}

export function devicesChipLabel(snapshot: StateSnapshot|null): string {
  const {trusted, connected} = deviceCounts(snapshot);
  if (connected > 0) return `${connected} connected`;
  return `${trusted} ${trusted === 1 ? 'device' : 'devices'}`;
}

export function obsChipLabel(obs: ObsState|undefined): string {
  if (obs?.isConnected !== true) return 'OBS';
  if (obs.isRecording === true) return 'OBS: Rec';
  if (obs.isStreaming === true) return 'OBS: Live';
  return 'OBS: Ready';
}

export const OBS_CHIP_TITLE = 'OBS Studio: Click for setup guide & connection status';

export type ServiceChipId = 'server'|'media'|'devices'|'obs';

export interface ServiceChipText {
  id: ServiceChipId;
  label: string;
  active: boolean;
}

export function serviceChips(state: Pick<InterfaceState, 'snapshot'|'connected'>):
    ServiceChipText[] {
  const snapshot = state.snapshot;
  return [
    {id: 'server', label: 'Server', active: state.connected},
    {id: 'media', label: 'Media', active: snapshot?.music?.isAvailable === true},
    {id: 'devices', label: devicesChipLabel(snapshot), active: deviceCounts(snapshot).trusted > 0},
    {id: 'obs', label: obsChipLabel(snapshot?.obs), active: snapshot?.obs?.isConnected === true},
  ];
}
