// The catalogue of built-in line glyphs (`builtinDeckIcons`) in the icon picker's order: each a
// few SVG paths on a 24-unit grid, stroked, never filled. Pure data, readable under node.

export interface DeckIconGlyph {
  id: string;
  label: string;
  paths: readonly string[];
}

// A circle as path data, so that every glyph is one kind of element.
function ring(cx: number, cy: number, r: number): string {
  return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${- 2 * r} 0`;
}

const SPEAKER = 'M4 9.5h3.5L12 5.5v13l-4.5-4H4z';

export const builtinDeckIcons: readonly DeckIconGlyph[] = [
  {id: 'pointer', label: 'Pointer', paths: ['M5 3.5l13.5 8-6 1.5-3 5.5z', 'M12.5 13l4.5 6.5']},
  {
    id: 'move',
    label: 'Move',
    paths: [
      'M12 3v18', 'M3 12h18', 'M9.5 5.5L12 3l2.5 2.5', 'M9.5 18.5L12 21l2.5-2.5',
      'M5.5 9.5L3 12l2.5 2.5', 'M18.5 9.5L21 12l-2.5 2.5'
    ],
  },
  {
    id: 'hand',
    label: 'Hand',
    paths: [
      'M8 12V5.5a1.5 1.5 0 0 1 3 0V11', 'M11 10V4a1.5 1.5 0 0 1 3 0v6',
      'M14 10.5V6a1.5 1.5 0 0 1 3 0v7',
      'M17 9a1.5 1.5 0 0 1 3 0v4.5a7.5 7.5 0 0 1-13.5 4.5L4 14a1.6 1.6 0 0 1 2.5-2L8 13.5'
    ],
  },
  {id: 'frame', label: 'Frame', paths: ['M8 3v18', 'M16 3v18', 'M3 8h18', 'M3 16h18']},
  {id: 'square', label: 'Rectangle', paths: ['M5 5h14v14H5z']},
  {id: 'circle', label: 'Ellipse', paths: [ring(12, 12, 8)]},
  {id: 'type', label: 'Text', paths: ['M5 6V4.5h14V6', 'M12 4.5v15', 'M9 19.5h6']},
  {
    id: 'pen',
    label: 'Pen',
    paths: ['M12 3l6 8-6 10-6-10z', 'M12 13v-4', ring(12, 14, 1.2), 'M8.5 20h7'],
  },
  {
    id: 'brush',
    label: 'Brush',
    paths: [
      'M20 4l-8.5 8.5', 'M14 6.5l3.5 3.5',
      'M10 12c-2.5 0-4 1.5-4 4 0 1.5-1 2.5-2 3 3.5 1 8 0 8.5-4.5z'
    ],
  },
  {id: 'crop', label: 'Crop', paths: ['M7 3v14h14', 'M3 7h14v14']},
  {
    id: 'eraser',
    label: 'Eraser',
    paths: ['M15 4l6 6-9.5 9.5H8L3.5 15z', 'M9.5 9.5l6 6', 'M11.5 19.5H20'],
  },
  {
    id: 'stamp',
    label: 'Stamp',
    paths: ['M9 3.5h6v3.5l-1.5 5h-3L9 7z', 'M4 12h16v4H4z', 'M6 20h12'],
  },
  {
    id: 'palette',
    label: 'Color',
    paths: [
      'M12 3a9 9 0 1 0 0 18c1.5 0 2-1 1.5-2.2-.6-1.4.4-2.8 2-2.8H18a3 3 0 0 0 3-3c0-5.5-4-10-9-10z',
      ring(7.5, 11, 1), ring(10, 7, 1), ring(15, 7.5, 1)
    ],
  },
  {
    id: 'magic',
    label: 'Effects',
    paths: [
      'M4 20L15 9', 'M13.5 7.5l3 3', 'M17 3v3', 'M15.5 4.5h3', 'M20 9v2.5', 'M18.75 10.25h2.5',
      'M9 3.5v2', 'M8 4.5h2'
    ],
  },
  {
    id: 'layers',
    label: 'Layers',
    paths: ['M12 3.5L3 8l9 4.5L21 8z', 'M3 12l9 4.5 9-4.5', 'M3 16l9 4.5 9-4.5']
  },
  {
    id: 'group',
    label: 'Group',
    paths: [
      'M3.5 3.5h4v4h-4z', 'M16.5 3.5h4v4h-4z', 'M3.5 16.5h4v4h-4z', 'M16.5 16.5h4v4h-4z',
      'M7.5 5.5h9', 'M7.5 18.5h9', 'M5.5 7.5v9', 'M18.5 7.5v9'
    ],
  },
  {
    id: 'select',
    label: 'Selection',
    paths: [
      'M4 4h3', 'M10.5 4h3', 'M17 4h3v3', 'M20 10.5v3', 'M20 17v3h-3', 'M13.5 20h-3', 'M7 20H4v-3',
      'M4 13.5v-3', 'M4 7V4'
    ],
  },
  {
    id: 'scissors',
    label: 'Cut',
    paths: [ring(6, 6, 2.5), ring(6, 18, 2.5), 'M8 7.5L20 18', 'M8 16.5L20 6'],
  },
  {id: 'copy', label: 'Copy', paths: ['M9 9h11v11H9z', 'M15 9V4H4v11h5']},
  {
    id: 'paste',
    label: 'Paste',
    paths: ['M9 4.5H6v16h12v-16h-3', 'M9 3h6v3H9z', 'M9 11h6', 'M9 15h4'],
  },
  {id: 'undo', label: 'Undo', paths: ['M8.5 5L4 9.5 8.5 14', 'M4 9.5h10.5a5.5 5.5 0 0 1 0 11H10']},
  {
    id: 'redo',
    label: 'Redo',
    paths: ['M15.5 5L20 9.5 15.5 14', 'M20 9.5H9.5a5.5 5.5 0 0 0 0 11H14']
  },
  {
    id: 'save',
    label: 'Save',
    paths: ['M4 4h13l3 3v13H4z', 'M8 4v5h7V4', 'M7.5 20v-6h9v6'],
  },
  {id: 'new', label: 'New', paths: ['M6 3h8l4 4v14H6z', 'M14 3v4h4', 'M12 10v7', 'M8.5 13.5h7']},
  {id: 'search', label: 'Search', paths: [ring(10.5, 10.5, 6.5), 'M15.5 15.5L20.5 20.5']},
  {
    id: 'settings',
    label: 'Settings',
    paths: [
      ring(12, 12, 3), 'M12 2.5v3', 'M12 18.5v3', 'M2.5 12h3', 'M18.5 12h3', 'M5.3 5.3l2.1 2.1',
      'M16.6 16.6l2.1 2.1', 'M5.3 18.7l2.1-2.1', 'M16.6 7.4l2.1-2.1', ring(12, 12, 6.5)
    ],
  },
  {
    id: 'sliders',
    label: 'Adjust',
    paths:
        ['M4 6h16', 'M4 12h16', 'M4 18h16', ring(9, 6, 1.8), ring(15, 12, 1.8), ring(8, 18, 1.8)],
  },
  {
    id: 'zoom-in',
    label: 'Zoom in',
    paths: [ring(10.5, 10.5, 6.5), 'M15.5 15.5L20.5 20.5', 'M10.5 8v5', 'M8 10.5h5']
  },
  {
    id: 'zoom-out',
    label: 'Zoom out',
    paths: [ring(10.5, 10.5, 6.5), 'M15.5 15.5L20.5 20.5', 'M8 10.5h5']
  },
  {id: 'play', label: 'Play', paths: ['M7 4.5l12 7.5-12 7.5z']},
  {id: 'pause', label: 'Pause', paths: ['M8 5v14', 'M16 5v14']},
  {id: 'previous', label: 'Previous', paths: ['M6 5v14', 'M18 5L9 12l9 7z']},
  {id: 'next', label: 'Next', paths: ['M18 5v14', 'M6 5l9 7-9 7z']},
  {id: 'volume-mute', label: 'Mute', paths: [SPEAKER, 'M15.5 9.5l5 5', 'M20.5 9.5l-5 5']},
  {id: 'volume-down', label: 'Volume down', paths: [SPEAKER, 'M15 9a4 4 0 0 1 0 6']},
  {
    id: 'volume-up',
    label: 'Volume up',
    paths: [SPEAKER, 'M15 9a4 4 0 0 1 0 6', 'M17.5 6.5a7.5 7.5 0 0 1 0 11']
  },
  {id: 'back', label: 'Back', paths: ['M15 5l-7 7 7 7']},
  {id: 'forward', label: 'Forward', paths: ['M9 5l7 7-7 7']},
  {
    id: 'app',
    label: 'Application',
    paths: ['M3.5 5h17v14h-17z', 'M3.5 9h17', 'M6 7h.01', 'M8.5 7h.01']
  },
  {
    id: 'web',
    label: 'Website',
    paths: [ring(12, 12, 9), 'M3 12h18', 'M12 3c-3 3-3 15 0 18', 'M12 3c3 3 3 15 0 18'],
  },
  {id: 'monitor', label: 'Display', paths: ['M3 4.5h18v12H3z', 'M12 16.5V20', 'M8 20h8']},
  {
    id: 'fullscreen',
    label: 'Full screen',
    paths: ['M4 9V4h5', 'M15 4h5v5', 'M20 15v5h-5', 'M9 20H4v-5'],
  },
  {
    id: 'expand',
    label: 'Expand',
    paths: ['M14 4h6v6', 'M20 4l-6.5 6.5', 'M10 20H4v-6', 'M4 20l6.5-6.5'],
  },
  {id: 'comment', label: 'Comment', paths: ['M4 5h16v11h-9l-5 4v-4H4z']},
  {id: 'video', label: 'Video', paths: ['M3 7h12v10H3z', 'M15 10.5l6-3.5v10l-6-3.5']},
  {
    id: 'stream',
    label: 'Stream',
    paths: [
      ring(12, 12, 1.8), 'M8.5 8.5a5 5 0 0 0 0 7', 'M15.5 8.5a5 5 0 0 1 0 7',
      'M5.5 5.5a9.2 9.2 0 0 0 0 13', 'M18.5 5.5a9.2 9.2 0 0 1 0 13'
    ],
  },
  {
    id: 'mic',
    label: 'Microphone',
    paths: [
      'M9 6a3 3 0 0 1 6 0v5a3 3 0 0 1-6 0z', 'M5.5 11a6.5 6.5 0 0 0 13 0', 'M12 17.5V21',
      'M8.5 21h7'
    ],
  },
];

const glyphsById = new Map(builtinDeckIcons.map((glyph) => [glyph.id, glyph]));

export function findDeckIconGlyph(id: string|null|undefined): DeckIconGlyph|null {
  return id ? glyphsById.get(id) ?? null : null;
}
