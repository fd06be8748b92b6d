// The arrangement canvas's geometry: overlap, touch and connectivity, the snap rule, where
// screens are drawn, and pan and zoom.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {arrowPosition, canvasHeight, displaysSummary, draggedPosition, INITIAL_VIEW, isConnected, makeDrawing, monitorPreview, overlaps, placeRect, snapPlacement, stepZoom, touches, wheelView, zoomAbout, zoomText, type Rect} from '../src/computers/arrangementRules';
import type {ComputerLayout, ComputerPlacement, DisplayMonitor, DisplayTopology} from '../src/computers/computerRecords';

const rect = (x: number, y: number, width = 1, height = 1): Rect => ({x, y, width, height});

function placement(
    id: string, x: number, y: number, extra: Partial<ComputerPlacement> = {}): ComputerPlacement {
  return {id, name: id.toUpperCase(), x, y, width: 1, height: 1, enabled: true, ...extra};
}

const layoutOf = (...computers: ComputerPlacement[]): ComputerLayout => ({computers});

const near = (actual: number, expected: number) =>
    assert.ok(Math.abs(actual - expected) < 1e-9, `${actual} is not ${expected}`);

describe('overlap and touch', () => {
  const cases: Array<[string, Rect, Rect, boolean, boolean]> = [
    ['side by side, full edge', rect(1, 0), rect(0, 0), false, true],
    ['side by side within the tolerance', rect(1.03, 0), rect(0, 0), false, true],
    ['a gap beyond the tolerance', rect(1.04, 0), rect(0, 0), false, false],
    ['biting 0.03 into the other', rect(0.97, 0), rect(0, 0), false, true],
    ['biting 0.04 into the other', rect(0.96, 0.5), rect(0, 0), true, false],
    ['stacked sharing exactly 0.12', rect(0.88, 1), rect(0, 0), false, true],
    ['stacked sharing 0.11', rect(0.89, 1), rect(0, 0), false, false],
    ['beside, sharing 0.12 of height', rect(-1, -0.88), rect(0, 0), false, true],
    ['corner to corner', rect(1, 1), rect(0, 0), false, false],
    ['the same place', rect(0, 0), rect(0, 0), true, false],
  ];
  for (const [name, a, b, overlap, touch] of cases) {
    test(name, () => {
      assert.equal(overlaps(a, b), overlap);
      assert.equal(overlaps(b, a), overlap);
      assert.equal(touches(a, b), touch);
      assert.equal(touches(b, a), touch);
    });
  }

  test('a shared edge that sums to a hair under 0.12 still touches', () => {
    // 0.1 + 0.02 is 0.12000000000000001 and 1 - 0.88 is 0.12 minus a little.
    assert.ok(touches(rect(0.88, 1), rect(0, 0)));
    assert.ok(touches(rect(0.1 + 0.78, -1), rect(0, 0)));
  });
});

describe('connectivity', () => {
  const cases: Array<[string, Rect[], boolean]> = [
    ['nothing placed', [], true],
    ['one beside this computer', [rect(1, 0)], true],
    ['a chain of two', [rect(2, 0), rect(1, 0)], true],
    ['one cut off', [rect(1, 0), rect(3, 0)], false],
    ['joined only through a later one', [rect(1, -1), rect(1, 0)], true],
    ['only a corner', [rect(1, 1)], false],
  ];
  for (const [name, placements, connected] of cases) {
    test(name, () => assert.equal(isConnected(placements), connected));
  }
});

describe('snap rule', () => {
  const cases: Array<[string, ComputerLayout, string, number, number, [number, number] | null]> = [
    // Beside this computer, each side's candidate clamped to share at least 0.12.
    ['dropped right of this computer', layoutOf(placement('b', 1, 0)), 'b', 1.4, 0.3, [1, 0.3]],
    ['dropped far right, level', layoutOf(placement('b', 1, 0)), 'b', 9, 0.2, [1, 0.2]],
    ['dropped far below and right', layoutOf(placement('b', 1, 0)), 'b', 5, 5, [1, 0.88]],
    ['dropped above', layoutOf(placement('b', 1, 0)), 'b', 0.2, -1.3, [0.2, -1]],
    ['dropped left', layoutOf(placement('b', 1, 0)), 'b', -2, 0, [-1, 0]],
    // Onto this computer: beside it, never over it; (0.1, 0.6) is nearest the lower side.
    ['dropped onto this computer', layoutOf(placement('b', 1, 0)), 'b', 0.1, 0.6, [0.1, 1]],
    ['dropped exactly over this computer', layoutOf(placement('b', 1, 0)), 'b', 0, 0, [1, 0]],
    // Beside another linked computer, away from this one.
    [
      'beside another linked screen', layoutOf(placement('b', 1, 0), placement('c', -1, 0)), 'b',
      -2.2, 0, [-2, 0]
    ],
    // C hangs on B alone: B may not go where C would be cut off; the next nearest kept place wins.
    [
      'keeps a dependant connected', layoutOf(placement('b', 1, 0), placement('c', 2, 0)), 'b', 0,
      -1.05, [1, -0.88]
    ],
    ['not in the layout', layoutOf(placement('b', 1, 0)), 'x', 1, 0, null],
    ['not a number', layoutOf(placement('b', 1, 0)), 'b', Number.NaN, 0, null],
    ['infinite', layoutOf(placement('b', 1, 0)), 'b', 0, Infinity, null],
  ];
  for (const [name, layout, id, wx, wy, expected] of cases) {
    test(name, () => {
      const result = snapPlacement(layout, id, wx, wy);
      if (expected === null) {
        assert.equal(result, null);
        return;
      }
      assert.ok(result);
      near(result.x, expected[0]);
      near(result.y, expected[1]);
      const moved = layout.computers.find((p) => p.id === id)!;
      assert.deepEqual({...result, x: 0, y: 0}, {...moved, x: 0, y: 0});
    });
  }

  test('places beyond the position bound are skipped, however near', () => {
    // C's right edge is at 33: the sides of C nearest to (34, 0) lie beyond 32, so D goes below
    // B, far from where it was dropped.
    const edge = layoutOf(
        placement('b', 1, 0, {width: 16}), placement('c', 17, 0, {width: 16}),
        placement('d', 17, 1));
    const result = snapPlacement(edge, 'd', 34, 0);
    assert.ok(result);
    near(result.x, 16.88);
    near(result.y, 1);
  });

  test('the first made wins among equally near candidates', () => {
    // (0.5, 0.5) is 0.5 from right-of-local (1, 0.5) and from the lower side (0.5, 1); right first.
    const result = snapPlacement(layoutOf(placement('b', 3, 3)), 'b', 0.5, 0.5);
    assert.deepEqual(result && [result.x, result.y], [1, 0.5]);
  });

  test('arrow keys ask for one unit in their direction', () => {
    assert.deepEqual(arrowPosition(rect(1, 0), 'ArrowRight'), {x: 2, y: 0});
    assert.deepEqual(arrowPosition(rect(1, 0), 'ArrowUp'), {x: 1, y: -1});
    assert.equal(arrowPosition(rect(1, 0), 'Enter'), null);
    // One unit down from the right side stays on the right side, at the lowest shared place.
    const down = snapPlacement(layoutOf(placement('b', 1, 0)), 'b', 1, 1);
    assert.deepEqual(down && [down.x, down.y], [1, 0.88]);
  });
});

describe('drawing', () => {
  test('canvas height by window height', () => {
    const cases: Array<[boolean, number, number]> = [
      [false, 500, 340],
      [false, 820, 0.52 * 820],
      [false, 1200, 500],
      [true, 400, 420],
      [true, 1000, 880],
    ];
    for (const [expanded, inner, height] of cases) near(canvasHeight(expanded, inner), height);
  });

  test('only this computer: centred, at most 260 pixels per unit', () => {
    const drawing = makeDrawing([], 1000, 500, false);
    assert.equal(drawing.scale, 260);
    const local = placeRect(drawing, INITIAL_VIEW, rect(0, 0));
    near(local.width, 1.6 * 260);
    near(local.height, 260);
    near(local.left + local.width / 2, 500);
    near(local.top + local.height / 2, 250);
    assert.equal(makeDrawing([], 1000, 2000, true).scale, 360);
  });

  test('the scale fits the widest and tallest extent', () => {
    const wide = makeDrawing([rect(1, 0), rect(2, 0)], 600, 500, false);
    // From 0 to 3 units wide: 4.8 + 0.5 drawn units across 572 pixels.
    near(wide.scale, 572 / 5.3);
    const tall = makeDrawing([rect(0, 1)], 2000, 340, false);
    near(tall.scale, 316 / 2.6);
  });

  test('zoom and pan move drawn rectangles about the centre', () => {
    const drawing = makeDrawing([], 1000, 500, false);
    const view = {zoom: 2, panX: 10, panY: -20};
    const drawn = placeRect(drawing, view, rect(0, 0));
    near(drawn.width, 1.6 * 260 * 2);
    near(drawn.left + drawn.width / 2, 510);
    near(drawn.top + drawn.height / 2, 230);
  });

  test('a drag of pixels becomes units by the drawn scale', () => {
    const wanted = draggedPosition({x: 1, y: 0}, 160, -50, 100, 0.5);
    near(wanted.x, 1 + 160 / (100 * 1.6 * 0.5));
    near(wanted.y, -1);
  });
});

describe('pan and zoom', () => {
  test('zooming about a point keeps that point still', () => {
    const view = zoomAbout(INITIAL_VIEW, 2, 700, 100, 1000, 500);
    // The point (700, 100) is 200 right and 150 up of the centre.
    assert.deepEqual(view, {zoom: 2, panX: -200, panY: 150});
    assert.deepEqual(zoomAbout(view, Number.NaN, 0, 0, 1000, 500), view);
  });

  test('zoom stays between 40 % and 800 %', () => {
    assert.equal(zoomAbout(INITIAL_VIEW, 0.1, 500, 250, 1000, 500).zoom, 0.4);
    assert.equal(zoomAbout(INITIAL_VIEW, 50, 500, 250, 1000, 500).zoom, 8);
    let view = INITIAL_VIEW;
    for (let i = 0; i < 20; i++) view = stepZoom(view, true, 1000, 500);
    assert.equal(zoomText(view), '800%');
    for (let i = 0; i < 40; i++) view = stepZoom(view, false, 1000, 500);
    assert.equal(zoomText(view), '40%');
  });

  test('buttons step by 1.25 about the centre', () => {
    const view = stepZoom({zoom: 1, panX: 40, panY: 0}, true, 1000, 500);
    near(view.zoom, 1.25);
    near(view.panX, 50);
    assert.equal(zoomText(stepZoom(INITIAL_VIEW, false, 1000, 500)), '80%');
  });

  test('the wheel pans, and zooms with Ctrl held', () => {
    assert.deepEqual(
        wheelView(INITIAL_VIEW, {deltaX: 5, deltaY: 30, zoomKey: false}, 0, 0, 1000, 500),
        {zoom: 1, panX: -5, panY: -30});
    const pinch =
        wheelView(INITIAL_VIEW, {deltaX: 0, deltaY: -100, zoomKey: true}, 500, 250, 1000, 500);
    near(pinch.zoom, Math.exp(0.8));
    assert.equal(
        wheelView(INITIAL_VIEW, {deltaX: 0, deltaY: 10000, zoomKey: true}, 500, 250, 1000, 500)
            .zoom,
        0.4);
  });
});

describe('monitors', () => {
  const monitor = (extra: Partial<DisplayMonitor>): DisplayMonitor => ({
    id: 0,
    kind: 'external',
    primary: false,
    x: 0,
    y: 0,
    width: 1920,
    height: 1080,
    pixelWidth: 1920,
    pixelHeight: 1080,
    ...extra,
  });
  const topology = (monitors: DisplayMonitor[], width = 1920, height = 1080): DisplayTopology =>
      ({width, height, monitors});

  test('the summary lists this computer first, then links with monitors in link order', () => {
    const topologies = {
      local: topology(
          [
            monitor({kind: 'built-in', primary: true, pixelWidth: 2880, pixelHeight: 1800}),
            monitor({x: 1920})
          ],
          3840),
      peers: {c: topology([monitor({})]), b: topology([])},
    };
    const links = [
      {id: 'b', name: 'Bee', address: '', fingerprint: ''},
      {id: 'c', name: 'Sea', address: '', fingerprint: ''},
    ];
    assert.deepEqual(displaysSummary('Desk', topologies, links), [
      {name: 'Desk', monitors: 'Built-in 2880×1800 · External 1920×1080'},
      {name: 'Sea', monitors: 'External 1920×1080'},
    ]);
    // Without this computer's monitors there is no summary at all.
    assert.deepEqual(
        displaysSummary('Desk', {local: topology([]), peers: topologies.peers}, links), []);
    assert.deepEqual(displaysSummary('Desk', null, links), []);
  });

  test('the preview fits the topology in its box and centres it', () => {
    const rects = monitorPreview(topology([monitor({}), monitor({x: 1920})], 3840), 200, 100);
    // 3840 wide into 200: 1/19.2; 1080 tall becomes 56.25, centred in 100.
    near(rects[0]!.width, 100);
    near(rects[1]!.left, 100);
    near(rects[0]!.top, (100 - 56.25) / 2);
  });
});
