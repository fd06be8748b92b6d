// The arrangement canvas: this computer's screen and the linked computers' screens drawn in one
// plane with their monitors, panned and zoomed, and moved by drag or arrow key to the places the
// snap rule allows. It stores nothing: a move goes to the owner's save action, a move without a
// place (or a cancelled drag) to its reload action.
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {icon} from '../ui/icons';
import {arrowPosition, canvasHeight, canvasWidth, displaysSummary, draggedPosition, hasMonitors, INITIAL_VIEW, LOCAL_SCREEN, makeDrawing, monitorPreview, monitorText, placeRect, snapPlacement, stepZoom, wheelView, withPlacement, zoomText, type CanvasView, type Drawing, type DrawnRect, type Rect} from './arrangementRules';
import type {ComputerLayout, DisplayTopologies, DisplayTopology, LinkedComputer} from './computerRecords';

export interface CanvasProps {
  layout: ComputerLayout;
  links: LinkedComputer[];
  topologies: DisplayTopologies|null;
  localName: string;
  // The view returns to zoom 1 and no pan whenever this changes.
  viewResets: number;
}

export interface CanvasActions {
  save(layout: ComputerLayout): void;
  reload(): void;
}

interface Drag {
  id: string;
  pointerId: number;
  startX: number;
  startY: number;
  originX: number;
  originY: number;
  dx: number;
  dy: number;
}

interface Pan {
  pointerId: number;
  startX: number;
  startY: number;
  panX: number;
  panY: number;
}

interface ScreenParts {
  element: HTMLElement;
  name: HTMLElement;
  tag: HTMLElement;
  preview: HTMLElement;
  previewKey: string;
}

const INITIAL_WIDTH = 600;

function controlButton(
    text: string, attrs: Record<string, string>, onClick: () => void): HTMLButtonElement {
  const button = el('button', {className: 'cx-control', text, attrs: {type: 'button', ...attrs}});
  button.addEventListener('click', onClick);
  return button;
}

function screenParts(linked: boolean): ScreenParts {
  const name = el('strong', {className: 'cx-screen-name'});
  const tag = el('span', {className: 'cx-screen-tag'});
  const preview = el('div', {className: 'cx-preview'});
  const element =
      el('div', {className: linked ? 'cx-screen linked' : 'cx-screen local'},
         [preview, el('div', {className: 'cx-screen-text'}, [name, tag])]);
  return {element, name, tag, preview, previewKey: ''};
}

// The monitors of a screen at its drawn size, or a plain monitor icon without them.
function drawPreview(
    parts: ScreenParts, topology: DisplayTopology|undefined, drawn: DrawnRect): void {
  const box = {width: Math.max(0, drawn.width - 16), height: Math.max(0, drawn.height * 0.62 - 8)};
  const key = hasMonitors(topology) ?
      `${JSON.stringify(topology)}|${Math.round(box.width)}x${Math.round(box.height)}` :
      'icon';
  if (key === parts.previewKey) return;
  parts.previewKey = key;
  if (!hasMonitors(topology)) {
    parts.preview.replaceChildren(icon('monitor', 22));
    return;
  }
  const monitors = monitorPreview(topology, box.width, box.height).map((rect, index) => {
    const monitor = topology.monitors[index]!;
    const shape = el('span', {
      className: monitor.primary ? 'cx-monitor primary' : 'cx-monitor',
      attrs: {title: monitorText(monitor)},
    });
    Object.assign(shape.style, {
      left: `${rect.left}px`,
      top: `${rect.top}px`,
      width: `${rect.width}px`,
      height: `${rect.height}px`,
    });
    return shape;
  });
  const drawnMonitors =
      el('div', {className: 'cx-monitors', attrs: {'aria-hidden': 'true'}}, monitors);
  drawnMonitors.style.width = `${box.width}px`;
  drawnMonitors.style.height = `${box.height}px`;
  parts.preview.replaceChildren(drawnMonitors);
}

function position(element: HTMLElement, drawn: DrawnRect): void {
  Object.assign(element.style, {
    left: `${drawn.left}px`,
    top: `${drawn.top}px`,
    width: `${drawn.width}px`,
    height: `${drawn.height}px`,
  });
}

export function createArrangementCanvas(actions: CanvasActions): Component<CanvasProps> {
  let props: CanvasProps|null = null;
  let view: CanvasView = INITIAL_VIEW;
  let expanded = false;
  let measuredWidth = INITIAL_WIDTH;
  let pan: Pan|null = null;
  let drag: Drag|null = null;
  let viewResets = 0;
  let drawing: Drawing = makeDrawing([], INITIAL_WIDTH, 340, false);

  const zoomOut = controlButton('−', {'aria-label': 'Zoom out'}, () => {
    view = stepZoom(view, false, drawing.width, drawing.height);
    render();
  });
  const zoomLevel = el('span', {className: 'cx-zoom', attrs: {'aria-label': 'Zoom level'}});
  const zoomIn = controlButton('+', {'aria-label': 'Zoom in'}, () => {
    view = stepZoom(view, true, drawing.width, drawing.height);
    render();
  });
  const fit = controlButton('Fit', {title: 'Fit all displays'}, () => {
    view = INITIAL_VIEW;
    render();
  });
  const expand = controlButton('Expand', {'aria-label': 'Expand arrangement'}, () => {
    expanded = !expanded;
    render();
  });
  const controls = el('div', {className: 'cx-controls'}, [zoomOut, zoomLevel, zoomIn, fit, expand]);
  const headControls = el('div', {className: 'cx-head-controls'}, [controls]);
  const expandedHead =
      el('div', {className: 'cx-expanded-head'}, [el('strong', {text: 'Arrange your displays'})]);
  const empty = el('p', {className: 'cx-empty', text: 'Linked computers appear here'});
  const expandedHint = el('p', {
    className: 'cx-canvas-hint',
    text: 'Drag a screen to arrange · Drag the canvas to pan · Pinch or use + / − to zoom',
  });
  const local = screenParts(false);
  setText(local.tag, 'THIS COMPUTER');
  const canvas =
      el('div', {
        className: 'cx-canvas',
        attrs: {role: 'group', 'aria-label': 'Computer screen arrangement'},
      },
         [expandedHead, local.element, empty, expandedHint]);
  const backdrop = el('div', {className: 'cx-backdrop'});
  const summaryLines = el('ul', {className: 'cx-displays-lines'});
  const summary =
      el('div', {className: 'cx-displays'}, [el('h4', {text: 'Displays detected'}), summaryLines]);
  const element =
      el('section', {className: 'cx-arrangement', attrs: {'aria-label': 'Display arrangement'}},
         [
           el('div', {className: 'cx-arrangement-head'},
              [
                el('div', {},
                   [
                     el('h3', {text: 'Display arrangement'}),
                     el('p', {
                       className: 'cx-muted',
                       text: 'Move screens to choose where the cursor crosses'
                     }),
                   ]),
                headControls,
              ]),
           backdrop,
           canvas,
           el('p', {
             className: 'cx-muted cx-canvas-help',
             text:
                 'Drag a screen to align its edge. Drag empty space or scroll to pan; use the zoom buttons or pinch to zoom. Fit shows every display.',
           }),
           summary,
         ]);
  const linked = new Map<string, ScreenParts>();

  function linkedScreen(id: string): ScreenParts {
    const known = linked.get(id);
    if (known) return known;
    const parts = screenParts(true);
    parts.element.tabIndex = 0;
    parts.element.addEventListener('pointerdown', (event) => startDrag(event, id));
    parts.element.addEventListener('pointermove', (event) => moveDrag(event));
    parts.element.addEventListener('pointerup', (event) => endDrag(event, false));
    parts.element.addEventListener('pointercancel', (event) => endDrag(event, true));
    parts.element.addEventListener('keydown', (event) => moveByKey(event, id));
    linked.set(id, parts);
    canvas.insertBefore(parts.element, empty);
    return parts;
  }

  function startDrag(event: PointerEvent, id: string): void {
    const placement = props?.layout.computers.find((p) => p.id === id);
    if (!placement || event.button !== 0 || drag || pan) return;
    event.stopPropagation();
    event.preventDefault();
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    (event.currentTarget as HTMLElement).focus({preventScroll: true});
    drag = {
      id,
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      originX: placement.x,
      originY: placement.y,
      dx: 0,
      dy: 0,
    };
    render();
  }

  function moveDrag(event: PointerEvent): void {
    if (!drag || drag.pointerId !== event.pointerId) return;
    drag = {...drag, dx: event.clientX - drag.startX, dy: event.clientY - drag.startY};
    render();
  }

  function endDrag(event: PointerEvent, cancelled: boolean): void {
    if (!drag || drag.pointerId !== event.pointerId || !props) return;
    const ended = drag;
    drag = null;
    render();
    if (cancelled) {
      actions.reload();
      return;
    }
    const wanted = draggedPosition(
        {x: ended.originX, y: ended.originY}, ended.dx, ended.dy, drawing.scale, view.zoom);
    const placed = snapPlacement(props.layout, ended.id, wanted.x, wanted.y);
    if (!placed) {
      actions.reload();
      return;
    }
    actions.save(withPlacement(props.layout, placed));
  }

  function moveByKey(event: KeyboardEvent, id: string): void {
    const placement = props?.layout.computers.find((p) => p.id === id);
    const wanted = placement ? arrowPosition(placement, event.key) : null;
    if (!props || !placement || !wanted) return;
    event.preventDefault();
    const placed = snapPlacement(props.layout, id, wanted.x, wanted.y);
    if (placed) actions.save(withPlacement(props.layout, placed));
  }

  canvas.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 && event.button !== 1) return;
    const target = event.target as Element;
    if (drag || pan || expandedHead.contains(target) || target.closest?.('.cx-screen.linked'))
      return;
    event.preventDefault();
    canvas.setPointerCapture?.(event.pointerId);
    pan = {
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      panX: view.panX,
      panY: view.panY,
    };
    canvas.classList.add('panning');
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!pan || pan.pointerId !== event.pointerId) return;
    view = {
      zoom: view.zoom,
      panX: pan.panX + event.clientX - pan.startX,
      panY: pan.panY + event.clientY - pan.startY,
    };
    render();
  });
  const endPan = (event: PointerEvent) => {
    if (!pan || pan.pointerId !== event.pointerId) return;
    pan = null;
    canvas.classList.remove('panning');
  };
  canvas.addEventListener('pointerup', endPan);
  canvas.addEventListener('pointercancel', endPan);
  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    const box = canvas.getBoundingClientRect();
    view = wheelView(
        view, {
          deltaX: event.deltaX,
          deltaY: event.deltaY,
          zoomKey: event.ctrlKey || event.metaKey || event.altKey,
        },
        event.clientX - box.left, event.clientY - box.top, drawing.width, drawing.height);
    render();
  };
  canvas.addEventListener('wheel', onWheel, {passive: false});

  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || !expanded) return;
    expanded = false;
    render();
  };
  document.addEventListener('keydown', onKey);
  const onWindowResize = () => render();
  window.addEventListener('resize', onWindowResize);
  const onCanvasResize = () => {
    // Expanded, the canvas is sized by the window, not measured.
    if (expanded) return;
    const width = canvas.clientWidth;
    if (width <= 0 || width === measuredWidth) return;
    measuredWidth = width;
    render();
  };
  const resizing = typeof ResizeObserver === 'function' ? new ResizeObserver(onCanvasResize) : null;
  resizing?.observe(canvas);

  function renderControls(): void {
    setText(zoomLevel, zoomText(view));
    setText(expand, expanded ? 'Done' : 'Expand');
    setAttr(expand, 'aria-label', expanded ? 'Close expanded arrangement' : 'Expand arrangement');
    const home = expanded ? expandedHead : headControls;
    if (controls.parentElement !== home) home.append(controls);
  }

  function render(): void {
    if (!props) return;
    const placements = props.layout.computers;
    element.classList.toggle('expanded', expanded);
    setShown(backdrop, expanded);
    setShown(expandedHead, expanded);
    setShown(expandedHint, expanded);
    renderControls();
    const width = canvasWidth(expanded, window.innerWidth, measuredWidth);
    const height = canvasHeight(expanded, window.innerHeight);
    canvas.style.height = `${height}px`;
    canvas.style.width = expanded ? `${width}px` : '';
    canvas.style.left = expanded ? `${(window.innerWidth - width) / 2}px` : '';
    canvas.style.top = expanded ? `${Math.max(0, (window.innerHeight - height) / 2)}px` : '';
    drawing = makeDrawing(placements, width, height, expanded);

    const draw = (parts: ScreenParts, rect: Rect, topology: DisplayTopology|undefined, shift: {
      dx: number; dy: number
    }) => {
      const drawn = placeRect(drawing, view, rect);
      position(parts.element, {...drawn, left: drawn.left + shift.dx, top: drawn.top + shift.dy});
      drawPreview(parts, topology, drawn);
    };
    setText(local.name, props.localName);
    draw(local, LOCAL_SCREEN, props.topologies?.local, {dx: 0, dy: 0});

    const shown = new Set(placements.map((p) => p.id));
    for (const [id, parts] of linked) {
      if (shown.has(id)) continue;
      parts.element.remove();
      linked.delete(id);
    }
    for (const placement of placements) {
      const parts = linkedScreen(placement.id);
      setText(parts.name, placement.name);
      setText(parts.tag, placement.enabled ? 'LINKED' : 'PAUSED');
      setAttr(parts.element, 'aria-label', `Drag ${placement.name} to arrange its screen`);
      parts.element.classList.toggle('paused', !placement.enabled);
      const dragging = drag?.id === placement.id ? drag : null;
      parts.element.classList.toggle('dragging', dragging !== null);
      draw(
          parts, placement, props.topologies?.peers?.[placement.id],
          {dx: dragging?.dx ?? 0, dy: dragging?.dy ?? 0});
    }
    setShown(empty, placements.length === 0);

    const lines = displaysSummary(props.localName, props.topologies, props.links);
    setShown(summary, lines.length > 0);
    const key = JSON.stringify(lines);
    if (summaryLines.dataset.key !== key) {
      summaryLines.dataset.key = key;
      summaryLines.replaceChildren(...lines.map(
          (line) => el(
              'li', {},
              [el('strong', {text: line.name}), document.createTextNode(`: ${line.monitors}`)])));
    }
  }

  return {
    element,
    update(next) {
      if (next.viewResets !== viewResets) {
        viewResets = next.viewResets;
        view = INITIAL_VIEW;
      }
      props = next;
      render();
    },
    destroy() {
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', onWindowResize);
      canvas.removeEventListener('wheel', onWheel);
      resizing?.disconnect();
    },
  };
}
