// The pictures of the preflight rows and marks, on the same 24-unit line grid as the frame's icons.
import {icon, lineIcon, type Shape} from '../ui/icons';

export type PreflightIconName =
    |'download'|'keyboard'|'wifi'|'video'|'gamepad'|'server'|'tick'|'dot'|'warning'|'close';

const SHAPES: Record<PreflightIconName, Shape[]> = {
  download: [['path', {d: 'M12 3v12m-5-5 5 5 5-5M4 21h16'}]],
  keyboard: [
    ['rect', {x: '2', y: '6', width: '20', height: '12', rx: '2'}],
    ['path', {d: 'M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10'}],
  ],
  wifi: [
    ['path', {d: 'M2 8.8a15 15 0 0 1 20 0M5 12.5a10 10 0 0 1 14 0M8.5 16a5 5 0 0 1 7 0'}],
    ['line', {x1: '12', y1: '20', x2: '12.01', y2: '20'}],
  ],
  video: [
    ['rect', {x: '2', y: '6', width: '14', height: '12', rx: '2'}],
    ['path', {d: 'm16 10 6-4v12l-6-4z'}],
  ],
  gamepad: [
    ['rect', {x: '2', y: '6', width: '20', height: '12', rx: '4'}],
    ['path', {d: 'M6 12h4M8 10v4M15 13h.01M18 11h.01'}],
  ],
  server: [
    ['rect', {x: '3', y: '3', width: '18', height: '8', rx: '2'}],
    ['rect', {x: '3', y: '13', width: '18', height: '8', rx: '2'}],
    ['path', {d: 'M7 7h.01M7 17h.01'}],
  ],
  tick: [['circle', {cx: '12', cy: '12', r: '10'}], ['path', {d: 'm8 12 3 3 5-6'}]],
  dot: [['circle', {cx: '12', cy: '12', r: '4'}]],
  warning: [
    ['path', {d: 'M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z'}],
    ['path', {d: 'M12 9v4M12 17h.01'}],
  ],
  close: [['path', {d: 'M18 6 6 18M6 6l12 12'}]],
};

export function preflightIcon(name: PreflightIconName, size = 18): SVGSVGElement {
  return lineIcon(name, SHAPES[name], size);
}

// The picture of a check by its id; an unknown id shows the generic server mark.
export function checkIcon(id: string): SVGSVGElement {
  switch (id) {
    case 'installation':
      return preflightIcon('download');
    case 'input':
      return preflightIcon('keyboard');
    case 'network':
      return preflightIcon('wifi');
    case 'usb':
      return icon('usb', 18);
    case 'webcam':
      return preflightIcon('video');
    case 'drivers':
      return preflightIcon('gamepad');
    case 'screenCapture':
      return icon('monitor', 18);
    default:
      return preflightIcon('server');
  }
}
