// The System & Media screen: Now Playing with its transport buttons, and System Status with the
// metric tiles and the service chips. A pure view of the snapshot; its only output is the
// "media.control" message, and the OBS chip opens the OBS dialog.
import './status.css';

import type {DesktopActions} from '../desktop';
import type {InterfaceState} from '../state';
import {createMetricTile, createServiceChip} from '../ui/components';
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {icon} from '../ui/icons';
import {statusIcon, type StatusIconName} from './statusIcons';
import {liveBadge, metricTiles, nowPlaying, OBS_CHIP_TITLE, serviceChips, transportButtons, type ServiceChipId, type TransportButton} from './statusText';

function transportButton(
    button: TransportButton, main: boolean, actions: DesktopActions): HTMLButtonElement {
  const element = el('button', {
    className: main ? 'sm-transport sm-transport-main' : 'sm-transport',
    attrs: {type: 'button', 'aria-label': button.name, title: button.tooltip},
  });
  element.addEventListener('click', () => actions.sendMediaCommand(button.command));
  return element;
}

function createNowPlaying(actions: DesktopActions): Component<InterfaceState> {
  const source = el('span', {className: 'sm-source'});
  const artwork = el('img', {className: 'sm-artwork-image', attrs: {alt: ''}});
  const note = el('span', {className: 'sm-artwork-note'}, [statusIcon('note', 44)]);
  const art = el('div', {className: 'sm-artwork'}, [artwork, note]);
  const title = el('p', {className: 'sm-track-title'});
  const artist = el('p', {className: 'sm-track-artist'});
  const initial = transportButtons(false);
  const buttons = initial.map((button, index) => transportButton(button, index === 1, actions));
  let shownIcons = '';
  const element =
      el('section',
         {className: 'panel sm-panel sm-now-playing', attrs: {'aria-label': 'Now Playing'}}, [
           el('div', {className: 'sm-panel-head'},
              [el('h2', {className: 'panel-heading', text: 'Now Playing'}), source]),
           el('div', {className: 'sm-track'},
              [art, el('div', {className: 'sm-track-text'}, [title, artist])]),
           el('div', {className: 'sm-transport-row'}, buttons),
         ]);
  return {
    element,
    update(state) {
      const view = nowPlaying(state);
      setText(source, view.source);
      setText(title, view.title);
      setText(artist, view.artist);
      setShown(artwork, view.artworkUrl !== null);
      setShown(note, view.artworkUrl === null);
      if (view.artworkUrl !== null && artwork.getAttribute('src') !== view.artworkUrl)
        artwork.src = view.artworkUrl;
      if (view.artworkUrl === null) setAttr(artwork, 'src', null);
      const current = transportButtons(view.playing);
      const icons = current.map((button) => button.icon).join();
      current.forEach((button, index) => {
        const element = buttons[index];
        if (!element) return;
        setAttr(element, 'aria-label', button.name);
        setAttr(element, 'title', button.tooltip);
      });
      if (icons === shownIcons) return;
      shownIcons = icons;
      current.forEach((button, index) => {
        buttons[index]?.replaceChildren(icon(button.icon, index === 1 ? 22 : 18));
      });
    },
  };
}

const CHIP_ICONS: Record<ServiceChipId, StatusIconName> = {
  server: 'server',
  media: 'music',
  devices: 'phone',
  obs: 'radio',
};

function createSystemStatus(actions: DesktopActions): Component<InterfaceState> {
  const badge = el('span', {className: 'sm-live-badge'});
  const tiles = metricTiles(null).map(() => createMetricTile());
  const initial = serviceChips({snapshot: null, connected: false});
  const chipIcons = initial.map((chip) => statusIcon(CHIP_ICONS[chip.id], 14));
  const chips = initial.map((chip, index) => {
    const props = {icon: chipIcons[index]!, label: chip.label, active: chip.active};
    if (chip.id !== 'obs') return createServiceChip(props);
    return createServiceChip(
        {...props, onClick: () => actions.openObsDialog(), title: OBS_CHIP_TITLE});
  });
  const element = el(
      'section', {className: 'panel sm-panel sm-system', attrs: {'aria-label': 'System Status'}}, [
        el('div', {className: 'sm-panel-head'},
           [el('h2', {className: 'panel-heading', text: 'System Status'}), badge]),
        el('div', {className: 'sm-metrics'}, tiles.map((tile) => tile.element)),
        el('div', {
          className: 'sm-services',
          attrs: {role: 'group', 'aria-label': 'Companion services'},
        },
           chips.map((chip) => chip.element)),
      ]);
  return {
    element,
    update(state) {
      const live = liveBadge(state.snapshot);
      setText(badge, live);
      badge.classList.toggle('live', live === 'LIVE');
      metricTiles(state.snapshot).forEach((tile, index) => tiles[index]?.update(tile));
      serviceChips(state).forEach((chip, index) => {
        chips[index]?.update({
          icon: chipIcons[index]!,
          label: chip.label,
          active: chip.active,
          title: OBS_CHIP_TITLE,
        });
      });
    },
  };
}

export function createStatusScreen(actions: DesktopActions): Component<InterfaceState> {
  const panels = [createNowPlaying(actions), createSystemStatus(actions)];
  const element =
      el('section', {className: 'screen screen-status', attrs: {'aria-label': 'System & Media'}},
         [el('div', {className: 'sm-layout'}, panels.map((panel) => panel.element))]);
  return {
    element,
    update(state) {
      for (const panel of panels) panel.update(state);
    },
  };
}
