// The photo cropper (`PhotoCropModal`): the user's picture, loaded through an image element from
// an object or asset URL, panned, zoomed and rotated inside the rounded keycap window, exported as
// a 512 x 512 PNG and stored with `store_custom_deck_icon` under its content's identifier.
import {invoke as shellInvoke, type Invoke} from '../bridge';
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {roundedSquarePath} from './deckIconRenderer';
import {baseScale, centredOffset, clampOffset, clampZoom, CROP_INSET, CROP_RADIUS_FACTOR, CROP_VIEWPORT, CROP_WINDOW, drawnSize, MAX_ZOOM, MIN_ZOOM, nextRotation, type CropGeometry, type Offset, photoIconId, type Rotation, zoomPercent,} from './photoCrop';

export interface PhotoCropModalProps {
  open: boolean;
  imageSource: string|null;
  buttonLabel?: string;
  onApply: (identifier: string) => void;
  onClose: () => void;
}

export const CROP_SAVE_FAILED = 'Failed to save cropped photo. Please try again.';
const NO_CANVAS = 'Could not create canvas 2d context';
const PREVIEW_SIZE = 128;
const RESULT_SIZE = 512;

interface Lighting {
  stops: Array<[number, string]>;
  width: number;
  inset: number;
}

const PREVIEW_LIGHTING: Lighting = {
  stops: [
    [0, 'rgba(255, 255, 255, 0.35)'], [0.3, 'rgba(255, 255, 255, 0.12)'],
    [1, 'rgba(255, 255, 255, 0.04)']
  ],
  width: 1.5,
  inset: 0.75,
};
const RESULT_LIGHTING: Lighting = {
  stops: [
    [0, 'rgba(255, 255, 255, 0.32)'], [0.25, 'rgba(255, 255, 255, 0.12)'],
    [1, 'rgba(255, 255, 255, 0.04)']
  ],
  width: 2.5,
  inset: 1.25,
};

function button(text: string, className = 'photo-crop-button'): HTMLButtonElement {
  return el('button', {className, text, attrs: {type: 'button'}});
}

export function createPhotoCropModal(
    initial: PhotoCropModalProps, invoke: Invoke = shellInvoke): Component<PhotoCropModalProps> {
  let props = initial;
  let image: HTMLImageElement|null = null;
  let loadedSource: string|null = null;
  let zoom = 1;
  let rotation: Rotation = 0;
  let offset: Offset = {x: 0, y: 0};
  let drag: {start: Offset; startOffset: Offset}|null = null;
  let previewUrl: string|null = null;
  let saving = false;
  let error: string|null = null;

  const viewport = el('canvas', {className: 'photo-crop-viewport'});
  viewport.width = CROP_VIEWPORT;
  viewport.height = CROP_VIEWPORT;
  const zoomOut = button('Zoom Out');
  const slider = el(
      'input',
      {className: 'photo-crop-slider', attrs: {type: 'range', min: '1', max: '4', step: '0.05'}});
  const zoomIn = button('Zoom In');
  const zoomText = el('span', {className: 'photo-crop-zoom'});
  const rotate = button('Rotate 90° Clockwise');
  const reset = button('Reset to Fit');
  const previewImage = el('img', {className: 'photo-crop-preview-image', attrs: {alt: ''}});
  const previewLoading =
      el('span', {className: 'photo-crop-preview-loading', attrs: {'aria-label': 'Loading'}});
  const previewLabel = el('span', {className: 'photo-crop-preview-label'});
  const errorLine = el('p', {className: 'photo-crop-error', attrs: {role: 'alert'}});
  const cancel = button('Cancel');
  const apply = button('Apply & Set Icon', 'photo-crop-button photo-crop-apply');
  const close = button('Close', 'photo-crop-close');

  const dialog =
      el('div', {
        className: 'photo-crop-dialog',
        attrs: {role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'photo-crop-title'}
      },
         [
           el('header', {className: 'photo-crop-header'},
              [
                el('div', {},
                   [
                     el('h2', {
                       className: 'photo-crop-title',
                       text: 'Crop Photo for Button',
                       attrs: {id: 'photo-crop-title'}
                     }),
                     el('p', {
                       className: 'photo-crop-subtitle',
                       text: 'Pan, zoom, and rotate your photo to fit the keycap cleanly'
                     }),
                   ]),
                close,
              ]),
           el('div', {className: 'photo-crop-body'},
              [
                el('div', {className: 'photo-crop-stage'},
                   [
                     viewport,
                     el('div', {className: 'photo-crop-toolbar'},
                        [zoomOut, slider, zoomIn, zoomText, rotate, reset]),
                   ]),
                el('aside', {className: 'photo-crop-side'},
                   [
                     el('h3', {className: 'photo-crop-side-title', text: 'Live Button Preview'}),
                     el('div', {className: 'photo-crop-preview'},
                        [
                          el('span', {className: 'photo-crop-preview-icon'},
                             [previewImage, previewLoading]),
                          previewLabel,
                          el('span', {className: 'photo-crop-preview-number', text: '1'}),
                        ]),
                     el('div', {className: 'photo-crop-note'},
                        [
                          el('strong', {text: 'Rounded icon crop'}),
                          el('p', {
                            text: 'The crop uses rounded corners and subtle lighting to match Tessarix button icons.'
                          }),
                        ]),
                   ]),
              ]),
           errorLine,
           el('footer', {className: 'photo-crop-footer'}, [cancel, apply]),
         ]);
  const element = el('div', {className: 'photo-crop-backdrop'}, [dialog]);

  const geometry = (): CropGeometry|null =>
      image ? {width: image.naturalWidth, height: image.naturalHeight, zoom, rotation} : null;

  // The image placed by the offset, rotated about its centre and scaled by `factor` on top.
  const drawImage =
      (ctx: CanvasRenderingContext2D, g: CropGeometry, at: Offset, factor: number) => {
        if (!image) return;
        const size = drawnSize(g);
        ctx.translate(at.x + (size.width / 2) * factor, at.y + (size.height / 2) * factor);
        ctx.rotate((g.rotation * Math.PI) / 180);
        const scale = baseScale(g) * g.zoom * factor;
        ctx.scale(scale, scale);
        ctx.drawImage(image, -image.naturalWidth / 2, -image.naturalHeight / 2);
      };

  const drawViewport = () => {
    const ctx = viewport.getContext('2d');
    const g = geometry();
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, CROP_VIEWPORT, CROP_VIEWPORT);
    if (!g) return;
    ctx.save();
    drawImage(ctx, g, offset, 1);
    ctx.restore();
    const radius = CROP_RADIUS_FACTOR * CROP_VIEWPORT;
    const windowPath = new Path2D();
    windowPath.rect(0, 0, CROP_VIEWPORT, CROP_VIEWPORT);
    roundedSquarePath(windowPath, CROP_INSET, CROP_INSET, CROP_WINDOW, CROP_WINDOW, radius);
    ctx.fillStyle = 'rgba(10, 12, 16, 0.65)';
    ctx.fill(windowPath, 'evenodd');
    ctx.save();
    roundedSquarePath(ctx, CROP_INSET, CROP_INSET, CROP_WINDOW, CROP_WINDOW, radius);
    ctx.setLineDash([6, 4]);
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.6)';
    ctx.lineWidth = 1.5;
    ctx.stroke();
    ctx.clip();
    ctx.setLineDash([]);
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.18)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const at of [110, 210]) {
      ctx.moveTo(at, 0);
      ctx.lineTo(at, CROP_VIEWPORT);
      ctx.moveTo(0, at);
      ctx.lineTo(CROP_VIEWPORT, at);
    }
    ctx.stroke();
    ctx.restore();
  };

  const renderOutput = (size: number, lighting: Lighting): string => {
    const g = geometry();
    const canvas = document.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    const ctx = canvas.getContext('2d');
    if (!ctx || !g) throw new Error(NO_CANVAS);
    const factor = size / CROP_WINDOW;
    const radius = CROP_RADIUS_FACTOR * size;
    ctx.save();
    roundedSquarePath(ctx, 0, 0, size, size, radius);
    ctx.clip();
    ctx.save();
    drawImage(
        ctx, g, {x: (offset.x - CROP_INSET) * factor, y: (offset.y - CROP_INSET) * factor}, factor);
    ctx.restore();
    const rim = ctx.createLinearGradient(0, 0, size, size);
    for (const [at, color] of lighting.stops) rim.addColorStop(at, color);
    const inset = lighting.inset;
    roundedSquarePath(ctx, inset, inset, size - 2 * inset, size - 2 * inset, radius - inset);
    ctx.strokeStyle = rim;
    ctx.lineWidth = lighting.width;
    ctx.stroke();
    ctx.restore();
    return canvas.toDataURL('image/png');
  };

  const render = () => {
    const shown = props.open && !!props.imageSource;
    setShown(element, shown);
    const percent = zoomPercent(zoom);
    slider.value = String(zoom);
    setAttr(slider, 'title', `Zoom: ${percent}`);
    setAttr(slider, 'aria-label', `Zoom: ${percent}`);
    setText(zoomText, percent);
    zoomOut.disabled = !image || zoom <= MIN_ZOOM;
    zoomIn.disabled = !image || zoom >= MAX_ZOOM;
    slider.disabled = !image;
    rotate.disabled = !image;
    reset.disabled = !image;
    cancel.disabled = saving;
    apply.disabled = !image || saving;
    setText(apply, saving ? 'Saving...' : 'Apply & Set Icon');
    setText(previewLabel, props.buttonLabel?.trim() || 'Button');
    setShown(previewImage, previewUrl !== null);
    setShown(previewLoading, previewUrl === null);
    if (previewUrl !== null) setAttr(previewImage, 'src', previewUrl);
    setText(errorLine, error ?? '');
    setShown(errorLine, error !== null);
  };

  // Every change of the crop draws the viewport and the preview again.
  const changed = () => {
    drawViewport();
    try {
      previewUrl = image ? renderOutput(PREVIEW_SIZE, PREVIEW_LIGHTING) : null;
    } catch (reason) {
      console.error('[PhotoCropModal] preview failed:', reason);
      previewUrl = null;
    }
    render();
  };

  const setCrop = (nextZoom: number, nextRotation: Rotation, nextOffset: Offset|'centre') => {
    zoom = clampZoom(nextZoom);
    rotation = nextRotation;
    const g = geometry();
    if (!g) return;
    offset = nextOffset === 'centre' ? centredOffset(g) : clampOffset(g, nextOffset);
    changed();
  };

  const load = (source: string) => {
    loadedSource = source;
    image = null;
    previewUrl = null;
    error = null;
    const next = new Image();
    next.crossOrigin = 'anonymous';
    next.onload = () => {
      if (loadedSource !== source) return;
      image = next;
      setCrop(1, 0, 'centre');
    };
    next.onerror = () => {
      if (loadedSource !== source) return;
      console.error('[PhotoCropModal] failed to load image:', source);
    };
    next.src = source;
    changed();
  };

  const save = async () => {
    if (!image || saving) return;
    saving = true;
    error = null;
    render();
    try {
      const dataUrl = renderOutput(RESULT_SIZE, RESULT_LIGHTING);
      const preferredId = await photoIconId(dataUrl);
      const stored =
          await invoke<string>('store_custom_deck_icon', {base64Png: dataUrl, preferredId});
      props.onApply(stored);
      props.onClose();
    } catch (reason) {
      console.error('[PhotoCropModal] Failed to crop and store photo icon:', reason);
      error = CROP_SAVE_FAILED;
    } finally {
      saving = false;
      render();
    }
  };

  element.addEventListener('click', (event) => {
    if (event.target === element) props.onClose();
  });
  close.addEventListener('click', () => props.onClose());
  cancel.addEventListener('click', () => props.onClose());
  apply.addEventListener('click', () => void save());
  zoomOut.addEventListener('click', () => setCrop(zoom - 0.2, rotation, offset));
  zoomIn.addEventListener('click', () => setCrop(zoom + 0.2, rotation, offset));
  slider.addEventListener('input', () => setCrop(Number(slider.value), rotation, offset));
  rotate.addEventListener('click', () => setCrop(zoom, nextRotation(rotation), offset));
  reset.addEventListener('click', () => setCrop(1, 0, 'centre'));
  viewport.addEventListener('wheel', (event) => {
    event.preventDefault();
    setCrop(zoom - event.deltaY * 0.002, rotation, offset);
  }, {passive: false});
  viewport.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !image) return;
    drag = {start: {x: event.clientX, y: event.clientY}, startOffset: offset};
  });
  viewport.addEventListener('mousemove', (event) => {
    if (!drag) return;
    setCrop(zoom, rotation, {
      x: drag.startOffset.x + event.clientX - drag.start.x,
      y: drag.startOffset.y + event.clientY - drag.start.y,
    });
  });
  const endDrag = () => {
    drag = null;
  };
  viewport.addEventListener('mouseup', endDrag);
  viewport.addEventListener('mouseleave', endDrag);

  const update = (next: PhotoCropModalProps) => {
    props = next;
    // The crop survives a close; only a new picture starts afresh.
    if (next.imageSource && next.imageSource !== loadedSource) load(next.imageSource);
    render();
  };
  update(initial);
  return {element, update};
}
