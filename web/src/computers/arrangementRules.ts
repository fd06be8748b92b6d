// The geometry of the arrangement canvas without the DOM: where a moved screen may go (the same
// edge, overlap and connectivity rules the desktop checks a saved arrangement with), where each
// screen is drawn, and how pan and zoom change. Units are this computer's screen.
import type {ComputerLayout, ComputerPlacement, DisplayMonitor, DisplayTopologies, DisplayTopology, LinkedComputer} from './computerRecords';

export const MIN_SHARED_EDGE = 0.12;
export const EDGE_TOLERANCE = 0.035;
export const POSITION_BOUND = 32;
// One unit of width is drawn 1.6 times as long as one of height: a 1 × 1 screen is 16:10.
export const HORIZONTAL_SCALE = 1.6;
export const MAX_SCALE = 260;
export const EXPANDED_MAX_SCALE = 360;
export const ZOOM_MIN = 0.4;
export const ZOOM_MAX = 8;
export const ZOOM_STEP = 1.25;
// Shared lengths computed from sums of floats land a hair below 0.12 when the user aligned them.
const SHARED_SLACK = 0.000000001;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const LOCAL_SCREEN: Rect = {
  x: 0,
  y: 0,
  width: 1,
  height: 1
};

export function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width - EDGE_TOLERANCE && a.x + a.width > b.x + EDGE_TOLERANCE &&
      a.y < b.y + b.height - EDGE_TOLERANCE && a.y + a.height > b.y + EDGE_TOLERANCE;
}

function shared(startA: number, lengthA: number, startB: number, lengthB: number): number {
  return Math.min(startA + lengthA, startB + lengthB) - Math.max(startA, startB);
}

function meets(startA: number, lengthA: number, startB: number, lengthB: number): boolean {
  return Math.abs(startA + lengthA - startB) <= EDGE_TOLERANCE ||
      Math.abs(startB + lengthB - startA) <= EDGE_TOLERANCE;
}

export function touches(a: Rect, b: Rect): boolean {
  const least = MIN_SHARED_EDGE - SHARED_SLACK;
  const sideBySide =
      meets(a.x, a.width, b.x, b.width) && shared(a.y, a.height, b.y, b.height) >= least;
  const stacked =
      meets(a.y, a.height, b.y, b.height) && shared(a.x, a.width, b.x, b.width) >= least;
  return sideBySide || stacked;
}

// Every placement reaches this computer's screen through screens that touch.
export function isConnected(placements: readonly Rect[]): boolean {
  const members: Rect[] = [LOCAL_SCREEN];
  let outside = [...placements];
  for (;;) {
    const joining = outside.filter((p) => members.some((m) => touches(p, m)));
    if (joining.length === 0) break;
    members.push(...joining);
    outside = outside.filter((p) => !joining.includes(p));
  }
  return outside.length === 0;
}

function candidatesBeside(
    other: Rect, moved: Rect, wx: number, wy: number): Array<[number, number]> {
  const y = Math.max(
      other.y - moved.height + MIN_SHARED_EDGE,
      Math.min(wy, other.y + other.height - MIN_SHARED_EDGE));
  const x = Math.max(
      other.x - moved.width + MIN_SHARED_EDGE,
      Math.min(wx, other.x + other.width - MIN_SHARED_EDGE));
  return [
    [other.x + other.width, y],
    [other.x - moved.width, y],
    [x, other.y + other.height],
    [x, other.y - moved.height],
  ];
}

// The place for placement `id` nearest to the wanted top-left corner (wx, wy) beside one of the
// other screens, or null when there is none the desktop would accept.
export function snapPlacement(
    layout: ComputerLayout, id: string, wx: number, wy: number): ComputerPlacement|null {
  const moved = layout.computers.find((p) => p.id === id);
  if (!moved || !Number.isFinite(wx) || !Number.isFinite(wy)) return null;
  const rest = layout.computers.filter((p) => p !== moved);
  const others: Rect[] = [LOCAL_SCREEN, ...rest];
  let best: ComputerPlacement|null = null;
  let bestDistance = Infinity;
  for (const other of others) {
    for (const [x, y] of candidatesBeside(other, moved, wx, wy)) {
      if (Math.abs(x) > POSITION_BOUND || Math.abs(y) > POSITION_BOUND) continue;
      const candidate = {...moved, x, y};
      if (others.some((o) => overlaps(candidate, o))) continue;
      if (!isConnected([...rest, candidate])) continue;
      const distance = Math.hypot(x - wx, y - wy);
      if (distance < bestDistance) {
        best = candidate;
        bestDistance = distance;
      }
    }
  }
  return best;
}

export function withPlacement(
    layout: ComputerLayout, placement: ComputerPlacement): ComputerLayout {
  return {computers: layout.computers.map((p) => (p.id === placement.id ? placement : p))};
}

// ---- Drawing -------------------------------------------------------------------------------

export interface CanvasView {
  zoom: number;
  panX: number;
  panY: number;
}

export const INITIAL_VIEW: CanvasView = {
  zoom: 1,
  panX: 0,
  panY: 0
};

export interface Drawing {
  width: number;
  height: number;
  scale: number;
  minX: number;
  minY: number;
  offsetX: number;
  offsetY: number;
}

export function canvasHeight(expanded: boolean, innerHeight: number): number {
  if (expanded) return Math.max(420, 0.88 * innerHeight);
  return Math.min(500, Math.max(340, 0.52 * innerHeight));
}

export function canvasWidth(expanded: boolean, innerWidth: number, measured: number): number {
  return expanded ? 0.88 * innerWidth : measured;
}

export function makeDrawing(
    placements: readonly Rect[], width: number, height: number, expanded: boolean): Drawing {
  const xs = [0, 1], ys = [0, 1];
  for (const p of placements) {
    xs.push(p.x, p.x + p.width);
    ys.push(p.y, p.y + p.height);
  }
  const minX = Math.min(...xs) * HORIZONTAL_SCALE - 0.25;
  const maxX = Math.max(...xs) * HORIZONTAL_SCALE + 0.25;
  const minY = Math.min(...ys) - 0.3;
  const maxY = Math.max(...ys) + 0.3;
  const scale = Math.min(
      expanded ? EXPANDED_MAX_SCALE : MAX_SCALE, (width - 28) / (maxX - minX),
      (height - 24) / (maxY - minY));
  return {
    width,
    height,
    scale,
    minX,
    minY,
    offsetX: (width - (maxX - minX) * scale) / 2,
    offsetY: (height - (maxY - minY) * scale) / 2,
  };
}

export interface DrawnRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function placeRect(drawing: Drawing, view: CanvasView, rect: Rect): DrawnRect {
  const {scale: s, width: cw, height: ch} = drawing;
  const bx = drawing.offsetX + (rect.x * HORIZONTAL_SCALE - drawing.minX) * s;
  const by = drawing.offsetY + (rect.y - drawing.minY) * s;
  return {
    left: cw / 2 + (bx - cw / 2) * view.zoom + view.panX,
    top: ch / 2 + (by - ch / 2) * view.zoom + view.panY,
    width: rect.width * HORIZONTAL_SCALE * s * view.zoom,
    height: rect.height * s * view.zoom,
  };
}

// The wanted top-left corner after a drag of (dx, dy) pixels from the placement's origin.
export function draggedPosition(
    origin: {x: number; y: number}, dx: number, dy: number, scale: number,
    zoom: number): {x: number; y: number} {
  return {x: origin.x + dx / (scale * HORIZONTAL_SCALE * zoom), y: origin.y + dy / (scale * zoom)};
}

const ARROW_STEPS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

export function arrowPosition(placement: Rect, key: string): {x: number; y: number}|null {
  const step = ARROW_STEPS[key];
  if (!step) return null;
  return {x: placement.x + step[0], y: placement.y + step[1]};
}

// ---- Pan and zoom --------------------------------------------------------------------------

export function zoomAbout(
    view: CanvasView, wanted: number, px: number, py: number, width: number,
    height: number): CanvasView {
  if (!Number.isFinite(wanted)) return view;
  const zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, wanted));
  const f = zoom / view.zoom;
  const dx = px - width / 2, dy = py - height / 2;
  return {zoom, panX: dx - (dx - view.panX) * f, panY: dy - (dy - view.panY) * f};
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  // Ctrl, Meta or Alt: a touchpad pinch arrives as a wheel with Ctrl.
  zoomKey: boolean;
}

export function wheelView(
    view: CanvasView, wheel: WheelInput, px: number, py: number, width: number,
    height: number): CanvasView {
  if (wheel.zoomKey)
    return zoomAbout(view, view.zoom * Math.exp(-wheel.deltaY * 0.008), px, py, width, height);
  return {zoom: view.zoom, panX: view.panX - wheel.deltaX, panY: view.panY - wheel.deltaY};
}

export function stepZoom(
    view: CanvasView, zoomIn: boolean, width: number, height: number): CanvasView {
  const wanted = zoomIn ? view.zoom * ZOOM_STEP : view.zoom / ZOOM_STEP;
  return zoomAbout(view, wanted, width / 2, height / 2, width, height);
}

export function zoomText(view: CanvasView): string { return `${Math.round(view.zoom * 100)}%`; }

// ---- Monitors ------------------------------------------------------------------------------

export function hasMonitors(topology: DisplayTopology|null|undefined): topology is DisplayTopology {
  return !!topology && Array.isArray(topology.monitors) && topology.monitors.length > 0;
}

export function monitorText(monitor: DisplayMonitor): string {
  const kind = monitor.kind === 'built-in' ? 'Built-in' : 'External';
  return `${kind} ${monitor.pixelWidth}×${monitor.pixelHeight}`;
}

export interface DisplaysLine {
  name: string;
  monitors: string;
}

// "Displays detected": this computer first, then each link with known monitors, in link order.
export function displaysSummary(
    localName: string, topologies: DisplayTopologies|null,
    links: readonly LinkedComputer[]): DisplaysLine[] {
  if (!topologies || !hasMonitors(topologies.local)) return [];
  const line = (name: string, topology: DisplayTopology) =>
      ({name, monitors: topology.monitors.map(monitorText).join(' · ')});
  const lines = [line(localName, topologies.local)];
  for (const link of links) {
    const topology = topologies.peers?.[link.id];
    if (hasMonitors(topology)) lines.push(line(link.name, topology));
  }
  return lines;
}

// The monitors of a topology fitted into a box of the given size and centred in it.
export function monitorPreview(
    topology: DisplayTopology, boxWidth: number, boxHeight: number): DrawnRect[] {
  const fit = Math.min(boxWidth / topology.width, boxHeight / topology.height);
  const left = (boxWidth - topology.width * fit) / 2;
  const top = (boxHeight - topology.height * fit) / 2;
  return topology.monitors.map((m) => ({
                                 left: left + m.x * fit,
                                 top: top + m.y * fit,
                                 width: m.width * fit,
                                 height: m.height * fit,
                               }));
}
