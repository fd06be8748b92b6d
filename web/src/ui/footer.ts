// The footer bar: now playing with the three media buttons, the device status and the hardware
// chips ending in the OBS badge. The groups navigate to System & Media; their buttons do not.
import type {DesktopActions} from '../desktop';
import {formatPercent, formatTemperature} from '../format';
import {footerDeviceStatus, obsBadge} from '../frameText';
import type {InterfaceState} from '../state';
import {actAsButton, el, setAttr, setText, type Component} from './dom';
import {icon} from './icons';

function mediaButton(
    name: string, tooltip: string, iconName: Parameters<typeof icon>[0], action: () => void) {
  const button =
      el('button',
         {className: 'media-button', attrs: {type: 'button', 'aria-label': name, title: tooltip}}, [
           icon(iconName, 14),
         ]);
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    action();
  });
  return button;
}

function hardwareChip(label: string) {
  const value = el('span', {className: 'chip-value'});
  const element =
      el('span', {className: 'hardware-chip'},
         [el('span', {className: 'chip-label', text: label}), value]);
  return {element, value};
}

export function createFooter(actions: DesktopActions): Component<InterfaceState> {
  const openStatus = () => actions.selectScreen('status');

  const title = el('span', {className: 'track-title'});
  const artist = el('span', {className: 'track-artist'});
  const playPauseIcon = el('span', {className: 'media-icon'});
  const playPause =
      mediaButton('Play', 'Play', 'play', () => actions.sendMediaCommand('play_pause'));
  playPause.replaceChildren(playPauseIcon);
  let shownPlaying: boolean|null = null;
  const nowPlaying =
      el('div', {
        className: 'footer-group now-playing',
        attrs: {title: 'Open full media view in System & Media'}
      },
         [
           el('div', {className: 'track'}, [title, artist]),
           el('div', {className: 'media-buttons'},
              [
                mediaButton(
                    'Previous track', 'Previous', 'previous',
                    () => actions.sendMediaCommand('previous')),
                playPause,
                mediaButton('Next track', 'Next', 'next', () => actions.sendMediaCommand('next')),
              ]),
         ]);
  nowPlaying.addEventListener('click', openStatus);

  const deviceText = el('span', {className: 'device-status-text'});
  const deviceStatus =
      el('div', {className: 'footer-group device-status'}, [icon('usb', 14), deviceText]);

  const cpu = hardwareChip('CPU');
  const ram = hardwareChip('RAM');
  const temp = hardwareChip('TEMP');
  const obs = el('span', {className: 'obs-badge'});
  actAsButton(obs, () => actions.openObsDialog());
  const hardware =
      el('div', {
        className: 'footer-group hardware',
        attrs: {title: 'Open full system monitor in System & Media'}
      },
         [
           cpu.element,
           ram.element,
           temp.element,
           obs,
         ]);
  hardware.addEventListener('click', openStatus);

  const element = el('footer', {className: 'frame-footer'}, [nowPlaying, deviceStatus, hardware]);

  return {
    element,
    update(state) {
      const music = state.snapshot?.music;
      setText(title, music?.title || 'No track playing');
      setText(artist, music?.artist || 'System media ready');
      const playing = music?.isPlaying === true;
      if (playing !== shownPlaying) {
        shownPlaying = playing;
        const word = playing ? 'Pause' : 'Play';
        setAttr(playPause, 'aria-label', word);
        setAttr(playPause, 'title', word);
        playPauseIcon.replaceChildren(icon(playing ? 'pause' : 'play', 14));
      }

      setText(deviceText, footerDeviceStatus(state.snapshot, state.usbStatus));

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
