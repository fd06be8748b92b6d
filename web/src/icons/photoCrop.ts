// The photo cropper's geometry and the photo icon's identifier: pure, so the rules that keep the
// image covering the crop window are tested without a canvas.

export const CROP_VIEWPORT = 320;
export const CROP_INSET = 10;
export const CROP_WINDOW = CROP_VIEWPORT - 2 * CROP_INSET;
export const CROP_RADIUS_FACTOR = 0.235;
export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;

export type Rotation = 0|90|180|270;

export interface CropGeometry {
  width: number;
  height: number;
  zoom: number;
  rotation: Rotation;
}

export interface Offset {
  x: number;
  y: number;
}

function rotatedSize(g: CropGeometry): {w: number; h: number} {
  const sideways = g.rotation === 90 || g.rotation === 270;
  return sideways ? {w: g.height, h: g.width} : {w: g.width, h: g.height};
}

// The scale at which the rotated image just covers the viewport.
export function baseScale(g: CropGeometry): number {
  const {w, h} = rotatedSize(g);
  return Math.max(CROP_VIEWPORT / w, CROP_VIEWPORT / h);
}

export function drawnSize(g: CropGeometry): {width: number; height: number} {
  const {w, h} = rotatedSize(g);
  const scale = baseScale(g) * g.zoom;
  return {width: w * scale, height: h * scale};
}

export function clampOffset(g: CropGeometry, offset: Offset): Offset {
  const {width, height} = drawnSize(g);
  const limit = (value: number, low: number) => Math.min(0, Math.max(low, value));
  return {x: limit(offset.x, CROP_VIEWPORT - width), y: limit(offset.y, CROP_VIEWPORT - height)};
}

export function centredOffset(g: CropGeometry): Offset {
  const {width, height} = drawnSize(g);
  return {x: (CROP_VIEWPORT - width) / 2, y: (CROP_VIEWPORT - height) / 2};
}

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

export function zoomPercent(zoom: number): string { return `${Math.round(zoom * 100)}%`; }

export function nextRotation(rotation: Rotation): Rotation {
  return ((rotation + 90) % 360) as Rotation;
}

export async function photoIconId(
    dataUrl: string, subtle: SubtleCrypto = crypto.subtle): Promise<string> {
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(dataUrl));
  const hex =
      [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return `app-icon-photo-${hex.slice(0, 24)}.png`;
}
