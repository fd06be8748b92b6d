// The footer bar: now playing with the three media buttons, the device status and the hardware
// chips ending in the OBS badge. The groups navigate to System & Media; their buttons do not.
import type {DesktopActions} from '../desktop';
import {formatPercent, formatTemperature} from '../format';
import {footerDeviceStatus, obsBadge} from '../frameText';
import type {InterfaceState} from '../state';
import {actAsButton, el, setAttr, setText, type Component} from './dom';
import {icon, type IconName} from './icons';

type Part = Component<InterfaceState>;

function mediaButton(name: string, tooltip: string, iconName: IconName, action: () => void) {
  const attrs = {type: 'button', 'aria-label': name, title: tooltip};
  const button = el('button', {className: 'media-button', attrs}, [icon(iconName, 14)]);
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    action();
  });
  return button;
}

// A group that opens System & Media when clicked anywhere outside its own buttons.
function statusGroup(className: string, title: string, actions: DesktopActions, children: Node[]) {
  const group = el('div', {className: `footer-group ${className}`, attrs: {title}}, children);
  group.addEventListener('click', () => actions.selectScreen('status'));
  return group;
}

function nowPlayingGroup(actions: DesktopActions): Part {
  const title = el('span', {className: 'track-title'});
  const artist = el('span', {className: 'track-artist'});
  const send = (command: 'previous'|'play_pause'|'next') => () => actions.sendMediaCommand(command);
  const playPause = mediaButton('Play', 'Play', 'play', send('play_pause'));
  let shownPlaying = false;
  const buttons = el('div', {className: 'media-buttons'}, [
    mediaButton('Previous track', 'Previous', 'previous', send('previous')),
    playPause,
    mediaButton('Next track', 'Next', 'next', send('next')),
  ]);
  const track = el('div', {className: 'track'}, [title, artist]);
  const element = statusGroup(
      'now-playing', 'Open full media view in System & Media', actions, [track, buttons]);
  return {
    element,
    update(state) {
      const music = state.snapshot?.music;
      setText(title, music?.title || 'No track playing');
      setText(artist, music?.artist || 'System media ready');
      const playing = music?.isPlaying === true;
      if (playing === shownPlaying) return;
      shownPlaying = playing;
      const word = playing ? 'Pause' : 'Play';
      setAttr(playPause, 'aria-label', word);
      setAttr(playPause, 'title', word);
      playPause.replaceChildren(icon(playing ? 'pause' : 'play', 14));
    },
  };
}

function deviceStatusGroup(): Part {
  const text = el('span', {className: 'device-status-text'});
  const element = el('div', {className: 'footer-group device-status'}, [icon('usb', 14), text]);
  return {
    element,
    update: (state) => setText(text, footerDeviceStatus(state.snapshot, state.usbStatus)),
  };
}

function hardwareChip(label: string) {
  const value = el('span', {className: 'chip-value'});
  const name = el('span', {className: 'chip-label', text: label});
  return {element: el('span', {className: 'hardware-chip'}, [name, value]), value};
}

function hardwareGroup(actions: DesktopActions): Part {
  const cpu = hardwareChip('CPU');
  const ram = hardwareChip('RAM');
  const temp = hardwareChip('TEMP');
  const obs = el('span', {className: 'obs-badge'});
  actAsButton(obs, () => actions.openObsDialog());
  const element = statusGroup(
      'hardware', 'Open full system monitor in System & Media', actions,
      [cpu.element, ram.element, temp.element, obs]);
  return {
    element,
    update(state) {
      const system = state.snapshot?.system;
      setText(cpu.value, formatPercent(system?.cpuPercent));
      setText(ram.value, formatPercent(system?.memoryPercent));
      setText(temp.value, formatTemperature(system?.cpuTemperatureCelsius));
      const badge = obsBadge(state.snapshot?.obs);
      setText(obs, badge.text);
      setAttr(obs, 'title', badge.tooltip);
      obs.classList.toggle('active', badge.active);
      obs.classList.toggle('live', badge.live);
    },
  };
}

export function createFooter(actions: DesktopActions): Part {
  const groups = [nowPlayingGroup(actions), deviceStatusGroup(), hardwareGroup(actions)];
  const element = el('footer', {className: 'frame-footer'}, groups.map((group) => group.element));
  return {
    element,
    update(state) {
      for (const group of groups) group.update(state);
    },
  };
}
