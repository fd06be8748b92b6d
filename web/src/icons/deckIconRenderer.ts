// Renders a glyph with the button's colour (or a gradient) into the 512 x 512 keycap PNG and hands
// it to the desktop (`store_custom_deck_icon`), once per glyph and colours for the page's life;
// and the one-time migration of a deck's icons to such rendered images.
import {invoke as shellInvoke, type Invoke} from '../bridge';
import type {DeckButton, DeckPage, Profile} from '../records';
import {glyphImageUrl} from './deckGlyph';
import {findDeckIconGlyph} from './glyphs';
import {colorDigits, customIconFileName, glyphIdOf, guessIconId, mixColors, parseCustomIconFileName} from './iconIds';

export const CANVAS_UNAVAILABLE = 'Canvas 2D context is not available';
const RENDER_SIZE = 512;
const GLYPH_IMAGE_SIZE = 224;

// A rounded square from four corner arcs, which every canvas has.
// A drawing context starts a new path; a Path2D gets the outline added to what it holds.
export function roundedSquarePath(
    ctx: CanvasRenderingContext2D|Path2D, x: number, y: number, w: number, h: number,
    r: number): void {
  if ('beginPath' in ctx) ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.lineTo(x + w - r, y);
  ctx.arc(x + w - r, y + r, r, -Math.PI / 2, 0);
  ctx.lineTo(x + w, y + h - r);
  ctx.arc(x + w - r, y + h - r, r, 0, Math.PI / 2);
  ctx.lineTo(x + r, y + h);
  ctx.arc(x + r, y + h - r, r, Math.PI / 2, Math.PI);
  ctx.lineTo(x, y + r);
  ctx.arc(x + r, y + r, r, Math.PI, Math.PI * 1.5);
  ctx.closePath();
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`Failed to load SVG data URL: ${url.slice(0, 64)}`));
    image.src = url;
  });
}

export async function renderCustomIcon(
    glyphSource: string|null|undefined, color: string, endColor?: string|null,
    size = RENDER_SIZE): Promise<HTMLCanvasElement> {
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(CANVAS_UNAVAILABLE);
  const s = size;
  const radius = 0.235 * s;

  ctx.save();
  roundedSquarePath(ctx, 0, 0, s, s, radius);
  ctx.clip();

  const base = ctx.createLinearGradient(0, 0, s, s);
  const gradient = !!endColor && endColor.toLowerCase() !== color.toLowerCase();
  base.addColorStop(0, color);
  base.addColorStop(1, gradient ? endColor : mixColors(color, '#06080e', 0.45));
  ctx.fillStyle = base;
  ctx.fillRect(0, 0, s, s);

  const glow = ctx.createRadialGradient(0.5 * s, 0.48 * s, 0, 0.5 * s, 0.48 * s, 0.42 * s);
  glow.addColorStop(0, 'rgba(255, 255, 255, 0.14)');
  glow.addColorStop(0.65, 'rgba(255, 255, 255, 0.04)');
  glow.addColorStop(1, 'rgba(255, 255, 255, 0.0)');
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, s, s);

  const rim = ctx.createLinearGradient(0, 0, s, s);
  rim.addColorStop(0, 'rgba(255, 255, 255, 0.28)');
  rim.addColorStop(0.4, 'rgba(255, 255, 255, 0.12)');
  rim.addColorStop(1, 'rgba(255, 255, 255, 0.05)');
  roundedSquarePath(ctx, 1.5, 1.5, s - 3, s - 3, radius - 1.5);
  ctx.lineWidth = 1.8;
  ctx.strokeStyle = rim;
  ctx.stroke();

  const glyph = findDeckIconGlyph(glyphIdOf(glyphSource)) ?? findDeckIconGlyph('pointer');
  if (glyph) {
    const image = await loadImage(glyphImageUrl(glyph, GLYPH_IMAGE_SIZE, 2.15, '#ffffff'));
    const side = 0.44 * s;
    const offset = (s - side) / 2;
    const shadows: Array<[string, number, number]> =
        [['rgba(0, 0, 0, 0.40)', 6, 4], ['rgba(0, 0, 0, 0.22)', 16, 8]];
    for (const [shadow, blur, dy] of shadows) {
      ctx.shadowColor = shadow;
      ctx.shadowBlur = blur;
      ctx.shadowOffsetX = 0;
      ctx.shadowOffsetY = dy;
      ctx.drawImage(image, offset, offset, side, side);
    }
    ctx.shadowColor = 'transparent';
    ctx.shadowBlur = 0;
    ctx.shadowOffsetY = 0;
  }
  ctx.restore();
  return canvas;
}

export async function renderCustomIconPng(
    glyphSource: string|null|undefined, color: string, endColor?: string|null): Promise<string> {
  return (await renderCustomIcon(glyphSource, color, endColor)).toDataURL('image/png');
}

export type RenderPng = (glyph: string, color: string, endColor: string|null) => Promise<string>;

export interface DeckIconRenderer {
  ensureCustomIcon(glyphSource: string|null|undefined, color: string, endColor?: string|null):
      Promise<string>;
  migrateDeckIcons(profiles: Profile[]): Promise<{profiles: Profile[]; modified: boolean}>;
}

// The renderer over a command channel and a drawing: the page uses the shell's, tests their own.
export function createDeckIconRenderer(
    invoke: Invoke, render: RenderPng = renderCustomIconPng,
    logError: (...args: unknown[]) => void = console.error): DeckIconRenderer {
  const cache = new Map<string, Promise<string>>();

  const ensureCustomIcon =
      (glyphSource: string|null|undefined, color: string, endColor?: string|null):
          Promise<string> => {
            const glyph = glyphIdOf(glyphSource) ?? 'pointer';
            const c = colorDigits(color);
            const e = colorDigits(endColor);
            const gradient = e !== '' && e !== c;
            const name = customIconFileName(glyph, c, gradient ? e : null);
            const key = gradient ? `${glyph}:${c}:${e}` : `${glyph}:${c}`;
            const cached = cache.get(key);
            if (cached) return cached;
            const work = (async () => {
              try {
                const png = await render(glyph, `#${c}`, gradient ? `#${e}` : null);
                return await invoke<string>(
                    'store_custom_deck_icon', {base64Png: png, preferredId: name});
              } catch (error) {
                logError('[deckIconRenderer] Failed to store custom icon:', error);
                return name;
              }
            })();
            cache.set(key, work);
            return work;
          };

  const migrateButton = async(button: DeckButton): Promise<DeckButton> => {
    const id = button.iconAssetId;
    const parts = parseCustomIconFileName(id);
    // Application icons, photos and custom names that do not match the pattern (read as
    // application icons everywhere else) are the desktop's files: never drawn again.
    if (id?.startsWith('app-icon-') && !parts) return button;
    const glyph = parts?.glyph ?? glyphIdOf(id) ?? guessIconId(button.label, button.actions[0]);
    const next =
        await ensureCustomIcon(glyph, parts?.color ?? button.color, parts?.endColor ?? null);
    return next === id ? button : {...button, iconAssetId: next};
  };

  // One button after the other: the desktop stores the icons in order, not all at once.
  const migrateDeckIcons = async (profiles: Profile[]) => {
    let modified = false;
    const nextProfiles: Profile[] = [];
    for (const profile of profiles) {
      const pages: DeckPage[] = [];
      let profileChanged = false;
      for (const page of profile.pages) {
        const buttons: DeckButton[] = [];
        let pageChanged = false;
        for (const button of page.buttons) {
          const next = await migrateButton(button);
          if (next !== button) pageChanged = true;
          buttons.push(next);
        }
        pages.push(pageChanged ? {...page, buttons} : page);
        profileChanged ||= pageChanged;
      }
      nextProfiles.push(profileChanged ? {...profile, pages} : profile);
      modified ||= profileChanged;
    }
    return {profiles: nextProfiles, modified};
  };

  return {ensureCustomIcon, migrateDeckIcons};
}

export const deckIconRenderer: DeckIconRenderer = createDeckIconRenderer(shellInvoke);
