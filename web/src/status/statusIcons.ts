// The pictures of the System & Media screen and the OBS dialog, on the frame's 24-unit line grid.
import {lineIcon, type Shape} from '../ui/icons';

export type StatusIconName = 'server'|'music'|'note'|'radio'|'phone'|'eye'|'eyeOff';

const SHAPES: Record<StatusIconName, Shape[]> = {
  server: [
    ['rect', {x: '3', y: '3', width: '18', height: '8', rx: '2'}],
    ['rect', {x: '3', y: '13', width: '18', height: '8', rx: '2'}],
    ['path', {d: 'M7 7h.01M7 17h.01'}],
  ],
  music: [
    ['path', {d: 'M9 18V5l12-2v13'}],
    ['circle', {cx: '6', cy: '18', r: '3'}],
    ['circle', {cx: '18', cy: '16', r: '3'}],
  ],
  note: [
    ['path', {d: 'M12 17V3l7 3'}],
    ['circle', {cx: '8.5', cy: '17', r: '3.5'}],
  ],
  radio: [
    ['circle', {cx: '12', cy: '12', r: '2'}],
    ['path', {d: 'M16.2 7.8a6 6 0 0 1 0 8.4M7.8 16.2a6 6 0 0 1 0-8.4'}],
    ['path', {d: 'M19.1 4.9a10 10 0 0 1 0 14.2M4.9 19.1a10 10 0 0 1 0-14.2'}],
  ],
  phone: [
    ['rect', {x: '6', y: '2', width: '12', height: '20', rx: '2'}],
    ['path', {d: 'M11 18h2'}],
  ],
  eye: [
    ['path', {d: 'M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z'}],
    ['circle', {cx: '12', cy: '12', r: '3'}],
  ],
  eyeOff: [
    ['path', {d: 'M9.9 5.2A9.6 9.6 0 0 1 12 5c6.4 0 10 7 10 7a17 17 0 0 1-2.6 3.4'}],
    ['path', {d: 'M6.6 6.6A17 17 0 0 0 2 12s3.6 7 10 7a9.7 9.7 0 0 0 5.4-1.6'}],
    ['path', {d: 'M9.9 9.9a3 3 0 0 0 4.2 4.2M2 2l20 20'}],
  ],
};

export function statusIcon(name: StatusIconName, size = 16): SVGSVGElement {
  return lineIcon(name, SHAPES[name], size);
}
