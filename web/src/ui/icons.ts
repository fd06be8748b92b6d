// The frame's line icons, drawn on a 24-unit grid with the current text colour.
const SVG = 'http://www.w3.org/2000/svg';

export type IconName =|'cast'|'layers'|'monitor'|'chip'|'gear'|'usb'|'play'|'pause'|'previous'|
    'next'|'phone'|'tablet'|'unlink'|'search'|'wifi'|'close'|'shield';

export type Shape = [tag: 'path'|'rect'|'circle'|'polyline'|'line', attrs: Record<string, string>];

const SHAPES: Record<IconName, Shape[]> = {
  cast: [
    ['path', {d: 'M2 8V6a2 2 0 0 1 2-2h16a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-6'}],
    ['path', {d: 'M2 12a9 9 0 0 1 8 8'}],
    ['path', {d: 'M2 16a5 5 0 0 1 4 4'}],
    ['line', {x1: '2', y1: '20', x2: '2.01', y2: '20'}],
  ],
  layers: [
    ['path', {d: 'M12 2 2 7l10 5 10-5-10-5z'}],
    ['path', {d: 'm2 17 10 5 10-5'}],
    ['path', {d: 'm2 12 10 5 10-5'}],
  ],
  monitor: [
    ['rect', {x: '2', y: '3', width: '20', height: '14', rx: '2'}],
    ['line', {x1: '8', y1: '21', x2: '16', y2: '21'}],
    ['line', {x1: '12', y1: '17', x2: '12', y2: '21'}],
  ],
  chip: [
    ['rect', {x: '4', y: '4', width: '16', height: '16', rx: '2'}],
    ['rect', {x: '9', y: '9', width: '6', height: '6'}],
    ['path', {d: 'M9 1v3M15 1v3M9 20v3M15 20v3M20 9h3M20 14h3M1 9h3M1 14h3'}],
  ],
  gear: [
    ['circle', {cx: '12', cy: '12', r: '3'}],
    [
      'path',
      {
        d: 'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z',
      },
    ],
  ],
  usb: [
    ['circle', {cx: '10', cy: '7', r: '1'}],
    ['circle', {cx: '4', cy: '20', r: '1'}],
    ['path', {d: 'M4.7 19.3 19 5'}],
    ['path', {d: 'm21 3-3 1 2 2 1-3z'}],
    ['path', {d: 'M9.3 7.7 7 10l3 3'}],
    ['path', {d: 'm12 16 2 2 2.3-2.3'}],
  ],
  play: [['path', {d: 'M6 4l14 8-14 8V4z'}]],
  pause: [
    ['rect', {x: '6', y: '4', width: '4', height: '16', rx: '1'}],
    ['rect', {x: '14', y: '4', width: '4', height: '16', rx: '1'}],
  ],
  previous: [
    ['path', {d: 'M19 20 9 12l10-8v16z'}],
    ['line', {x1: '5', y1: '19', x2: '5', y2: '5'}],
  ],
  next: [
    ['path', {d: 'm5 4 10 8-10 8V4z'}],
    ['line', {x1: '19', y1: '5', x2: '19', y2: '19'}],
  ],
  phone: [
    ['rect', {x: '6', y: '2', width: '12', height: '20', rx: '2'}],
    ['line', {x1: '11', y1: '18', x2: '13', y2: '18'}],
  ],
  tablet: [
    ['rect', {x: '4', y: '2', width: '16', height: '20', rx: '2'}],
    ['line', {x1: '11', y1: '18', x2: '13', y2: '18'}],
  ],
  unlink: [
    ['path', {d: 'M9 17H7a5 5 0 0 1 0-10h2'}],
    ['path', {d: 'M15 7h2a5 5 0 0 1 4 8'}],
    ['line', {x1: '8', y1: '12', x2: '12', y2: '12'}],
    ['line', {x1: '2', y1: '2', x2: '22', y2: '22'}],
  ],
  search: [
    ['circle', {cx: '11', cy: '11', r: '7'}],
    ['line', {x1: '21', y1: '21', x2: '16.6', y2: '16.6'}],
  ],
  wifi: [
    ['path', {d: 'M5 12.5a10 10 0 0 1 14 0'}],
    ['path', {d: 'M8.5 16a5 5 0 0 1 7 0'}],
    ['path', {d: 'M2 9a15 15 0 0 1 20 0'}],
    ['line', {x1: '12', y1: '20', x2: '12.01', y2: '20'}],
  ],
  close: [
    ['line', {x1: '18', y1: '6', x2: '6', y2: '18'}],
    ['line', {x1: '6', y1: '6', x2: '18', y2: '18'}],
  ],
  shield: [['path', {d: 'M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z'}]],
};

// One line icon of the 24-unit grid: the shapes stroked with the current text colour, hidden from
// assistive technology (the control around it carries the name).
export function lineIcon(name: string, shapes: readonly Shape[], size: number): SVGSVGElement {
  const svg = document.createElementNS(SVG, 'svg');
  const attrs: Record<string, string> = {
    viewBox: '0 0 24 24',
    width: String(size),
    height: String(size),
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '2',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
    focusable: 'false',
  };
  for (const [attr, value] of Object.entries(attrs)) svg.setAttribute(attr, value);
  svg.classList.add('icon', `icon-${name}`);
  for (const [tag, shapeAttrs] of shapes) {
    const shape = document.createElementNS(SVG, tag);
    for (const [attr, value] of Object.entries(shapeAttrs)) shape.setAttribute(attr, value);
    svg.append(shape);
  }
  return svg;
}

export function icon(name: IconName, size = 16): SVGSVGElement {
  return lineIcon(name, SHAPES[name], size);
}
