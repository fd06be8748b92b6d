// Draws a catalogue glyph (`DeckGlyph`) as an SVG element built node by node, and the same drawing
// as the data URL of an image for the icon renderer's canvas.
import {glyphIdOf} from './iconIds';
import {findDeckIconGlyph, type DeckIconGlyph} from './glyphs';

const SVG_NS = 'http://www.w3.org/2000/svg';

function buildGlyphSvg(
    glyph: DeckIconGlyph, size: number, strokeWidth: number, color: string): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('xmlns', SVG_NS);
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', color);
  svg.setAttribute('stroke-width', String(strokeWidth));
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of glyph.paths) {
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

// Nothing for an identifier that names no glyph ("photo", an application icon).
export function createDeckGlyph(
    identifier: string|null|undefined, size = 28, strokeWidth = 2.1): SVGSVGElement|null {
  const glyph = findDeckIconGlyph(glyphIdOf(identifier));
  if (!glyph) return null;
  const svg = buildGlyphSvg(glyph, size, strokeWidth, 'currentColor');
  svg.classList.add('deck-glyph');
  return svg;
}

// The glyph as an image source: the element is serialised, never markup taken from outside.
export function glyphImageUrl(
    glyph: DeckIconGlyph, size: number, strokeWidth: number, color: string): string {
  const markup =
      new XMLSerializer().serializeToString(buildGlyphSvg(glyph, size, strokeWidth, color));
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(markup)}`;
}
