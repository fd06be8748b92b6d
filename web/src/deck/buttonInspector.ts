// `ButtonInspector`: the editor of one selected deck button (label, its one action, icon,
// colour or gradient, position). Edits are saved on their own once complete, 350 ms after the
// last one, and at once when the inspector closes; "Test" runs the edited action as it stands.
// A new inspector is made for every selection, so nothing carries over between buttons.
import type {DeckAction, DeckButton, Profile} from '../records';
import type {Timers} from '../timers';
import {createDeckGlyph} from '../icons/deckGlyph';
import {builtinDeckIcons} from '../icons/glyphs';
import {createPhotoCropModal} from '../icons/photoCropModal';
import {el, setAttr, setShown, setText} from '../ui/dom';
import {actionTypeGroups, defaultActionFor, normalizeAction} from './actionRules';
import {buttonColorPalette, CHOOSER_FAILED_TEXT, type ColorMode, createAutosave, DEFAULT_COLOR, DEFAULT_END_COLOR, DEFAULT_START_COLOR, editedButton, gradientCss, gradientPresets, gradientTooltip, hexFieldEdit, hexFieldText, initialDraft, type InspectorDraft, isDraftComplete, LABEL_LIMIT, pickerValue, renderedEndColor, SAVE_STATUS_TEXT, sameColor, TEST_DONE_TEXT, TEST_FAILED_TEXT, TESTING_TEXT, type TestStatus, vectorIconInUse, withChosenApplication,} from './inspectorModel';
import {createShortcutField, type ShortcutFieldDeps} from './shortcutField';
import type {ChosenApplication} from './wiring';
import './inspector.css';

export interface ButtonInspectorProps {
  button: DeckButton;
  profiles: Profile[];
  activeProfile: Profile;
  index: number;
  count: number;
}

export interface ButtonInspectorCallbacks {
  onSave: (button: DeckButton) => void;
  onTest: (action: DeckAction) => Promise<void>;
  onChooseApplication: () => Promise<ChosenApplication|null>;
  onMoveBack: () => void;
  onMoveForward: () => void;
  onDelete: () => void;
  assetUrl: (assetId: string) => string | null;
}

// What the inspector needs of the page beyond its callbacks; tests and the page pass their own.
export interface InspectorServices {
  timers: Timers;
  ensureCustomIcon: (glyph: string, color: string, endColor: string|null) => Promise<string>;
  shortcut: ShortcutFieldDeps;
  log: (text: string, error: unknown) => void;
}

export interface ButtonInspector {
  element: HTMLElement;
  readonly buttonId: string;
  update(props: ButtonInspectorProps): void;
  // Saves an edit still waiting for its delay and lets go of the keyboard.
  close(): void;
}

const PHOTO_TYPES = 'image/png,image/jpeg,image/webp,image/gif,image/svg+xml';
const LOGO_SOURCE = '/tessarix-logo.png';

function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === 'string' ? reason : '';
}

function textButton(text: string, className = 'deck-control', attrs: Record<string, string> = {}) {
  return el('button', {className, text, attrs: {type: 'button', ...attrs}});
}

function section(title: string, children: Node[], className = ''): HTMLElement {
  return el('section', {className: `inspector-section ${className}`.trim()}, [
    el('h4', {className: 'deck-group-label inspector-section-title', text: title}),
    ...children,
  ]);
}

function labelled(text: string, control: HTMLElement): HTMLElement {
  return el(
      'label', {className: 'inspector-field'},
      [el('span', {className: 'inspector-sublabel', text}), control]);
}

function textInput(attrs: Record<string, string>): HTMLInputElement {
  return el('input', {className: 'inspector-input', attrs: {type: 'text', ...attrs}});
}

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('file could not be read'));
    reader.readAsDataURL(file);
  });
}

export function createButtonInspector(
    initial: ButtonInspectorProps, callbacks: ButtonInspectorCallbacks,
    services: InspectorServices): ButtonInspector {
  let props = initial;
  let draft: InspectorDraft = initialDraft(initial.button);
  let testStatus: TestStatus = 'idle';
  let testMessage = '';
  let choosingApp = false;
  let choosingIcon = false;
  let photoSource: string|null = null;
  let cropperOpen = false;
  let closed = false;
  // Only the newest icon render may set the selected icon.
  let renderRun = 0;

  const autosave = createAutosave(
      initial.button, services.timers, (button) => callbacks.onSave(button), () => draw());

  // Every edit goes through here: the autosave sees the button as it would be saved.
  const edit = (next: InspectorDraft) => {
    if (closed) return;
    draft = next;
    autosave.change(editedButton(props.button, draft), isDraftComplete(draft));
    draw();
  };

  const setAction = (action: DeckAction) => {
    testStatus = 'idle';
    testMessage = '';
    edit({...draft, action});
  };

  const rerender = (next: InspectorDraft) => {
    const run = ++renderRun;
    edit(next);
    services.ensureCustomIcon(next.glyph, next.color, renderedEndColor(next)).then((id) => {
      if (closed || run !== renderRun) return;
      edit({...draft, selectedIcon: id});
    }, (error: unknown) => services.log('custom icon failed', error));
  };

  const selectIcon = (id: string) => {
    renderRun += 1;
    edit({...draft, selectedIcon: id});
  };

  // 1. Heading.
  const pill = el('span', {className: 'inspector-pill', attrs: {role: 'status'}});
  const testButton = textButton('Test', 'deck-control inspector-test');
  const deleteButton = textButton('Delete button', 'deck-control deck-danger');
  deleteButton.addEventListener('click', () => callbacks.onDelete());
  testButton.addEventListener('click', () => void runTest());

  // 2. Label.
  const labelInput = textInput({
    maxlength: String(LABEL_LIMIT),
    placeholder: 'Button label',
    'aria-label': 'Label',
  });
  labelInput.value = draft.label;
  labelInput.addEventListener('input', () => edit({...draft, label: labelInput.value}));

  // 3. Action.
  const typeSelect =
      el('select', {className: 'deck-select inspector-select', attrs: {'aria-label': 'Action'}});
  for (const group of actionTypeGroups) {
    const node = el('optgroup', {attrs: {label: group.label}});
    node.append(...group.options.map(
        (option) => el('option', {text: option.text, attrs: {value: option.value}})));
    typeSelect.append(node);
  }
  typeSelect.addEventListener('change', () => {
    setAction(defaultActionFor(typeSelect.value, props.profiles, props.activeProfile));
  });
  const paramSlot = el('div', {className: 'inspector-params'});
  const testLine = el('p', {className: 'inspector-test-message'});

  // The parameter fields are built again only when the action's type (or, for the switches, the
  // list they offer) changes, so that typing keeps the focus.
  let paramsKey = '';
  let syncParams: () => void = () => {};
  let shortcutField: ReturnType<typeof createShortcutField>|null = null;
  const chooseButton =
      textButton('Choose...', 'deck-control', {title: 'Browse for application on your system'});
  chooseButton.addEventListener('click', () => void chooseApplication());

  const field =
      (name: string, label: string, placeholder: string, extra: Record<string, string> = {}) => {
        const input = textInput({placeholder, 'aria-label': label, ...extra});
        input.addEventListener('input', () => setAction({...draft.action, [name]: input.value}));
        const sync = () => {
          const value = draft.action[name];
          if (document.activeElement !== input)
            input.value = typeof value === 'string' ? value : '';
        };
        return {node: labelled(label, input), sync};
      };

  const targetSelect = (name: string, label: string, items: Array<{id: string; name: string}>) => {
    const select =
        el('select', {className: 'deck-select inspector-select', attrs: {'aria-label': label}});
    select.append(...items.map((item) => el('option', {text: item.name, attrs: {value: item.id}})));
    select.addEventListener('change', () => setAction({...draft.action, [name]: select.value}));
    const sync = () => {
      const value = draft.action[name];
      select.value = typeof value === 'string' ? value : '';
    };
    return {node: labelled(label, select), sync};
  };

  const buildParams = () => {
    const action = draft.action;
    const type = action.type;
    const pages = props.activeProfile.pages.map((page) => ({id: page.id, name: page.name}));
    const profiles = props.profiles.map((profile) => ({id: profile.id, name: profile.name}));
    const key = type === 'page_switch' ? `${type}:${JSON.stringify(pages)}` :
        type === 'profile_switch' ? `${type}:${JSON.stringify(profiles)}` :
                                    type;
    if (key === paramsKey) {
      syncParams();
      return;
    }
    paramsKey = key;
    shortcutField?.destroy();
    shortcutField = null;
    let parts: Array<{node: HTMLElement; sync: () => void}> = [];
    switch (type) {
      case 'hotkey': {
        const keys = Array.isArray(action['keys']) ? (action['keys'] as string[]) : [];
        const made = createShortcutField(
            {keys}, (next) => setAction({...draft.action, keys: next}), services.shortcut);
        shortcutField = made;
        parts = [{
          node: made.element,
          sync: () => {
            const current = draft.action['keys'];
            made.update({keys: Array.isArray(current) ? (current as string[]) : []});
          },
        }];
        break;
      }
      case 'open_app': {
        const path = field('path', 'Application Path', 'Choose or enter application path', {
          spellcheck: 'false',
          autocapitalize: 'off',
          autocomplete: 'off',
          autocorrect: 'off',
        });
        const row = el('div', {className: 'inspector-row'}, [path.node, chooseButton]);
        parts = [{node: row, sync: path.sync}];
        break;
      }
      case 'open_url': {
        const url = field('url', 'Website URL', 'https://example.com', {type: 'url'});
        parts = [url];
        break;
      }
      case 'page_switch':
        parts = [targetSelect('pageId', 'Target Page', pages)];
        break;
      case 'profile_switch':
        parts = [targetSelect('profileId', 'Target Profile', profiles)];
        break;
      case 'obs_scene_switch':
        parts = [field('sceneName', 'OBS Scene Name', 'Scene name in OBS')];
        break;
      case 'obs_source_toggle':
        parts = [
          field('sceneName', 'OBS Scene Name', 'Scene name'),
          field('sourceName', 'OBS Source Name', 'Source name in scene'),
        ];
        break;
      case 'obs_mute_toggle':
        parts = [field('inputName', 'OBS Audio Source', 'e.g. Mic/Aux or Desktop Audio')];
        break;
      default:
        parts = [];
    }
    paramSlot.replaceChildren(...parts.map((part) => part.node));
    syncParams = () => {
      for (const part of parts) part.sync();
    };
    syncParams();
  };

  async function runTest() {
    if (testStatus === 'testing' || !isDraftComplete(draft)) return;
    testStatus = 'testing';
    testMessage = TESTING_TEXT;
    draw();
    try {
      await callbacks.onTest(normalizeAction(draft.action));
      testStatus = 'success';
      testMessage = TEST_DONE_TEXT;
    } catch (reason) {
      testStatus = 'error';
      testMessage = errorText(reason) || TEST_FAILED_TEXT;
    }
    if (!closed) draw();
  }

  async function chooseApplication() {
    if (choosingApp || choosingIcon) return;
    choosingApp = true;
    testStatus = 'idle';
    testMessage = '';
    draw();
    try {
      const entry = await callbacks.onChooseApplication();
      if (entry && !closed) {
        edit(withChosenApplication(draft, entry));
        labelInput.value = draft.label;
      }
    } catch (reason) {
      testStatus = 'error';
      testMessage = errorText(reason) || CHOOSER_FAILED_TEXT;
    } finally {
      choosingApp = false;
    }
    if (!closed) draw();
  }

  async function chooseAppIcon() {
    if (choosingApp || choosingIcon) return;
    choosingIcon = true;
    draw();
    try {
      const entry = await callbacks.onChooseApplication();
      if (entry?.iconAssetId && !closed) {
        renderRun += 1;
        edit({...draft, appIcon: entry.iconAssetId, selectedIcon: entry.iconAssetId});
      }
    } catch (reason) {
      console.error('Choose app icon failed', reason);
    } finally {
      choosingIcon = false;
    }
    if (!closed) draw();
  }

  // 4. Icon.
  const fileInput = el('input', {
    className: 'inspector-file',
    attrs: {type: 'file', accept: PHOTO_TYPES, tabindex: '-1', 'aria-hidden': 'true'},
  });
  fileInput.hidden = true;
  const openCropper = (source: string) => {
    photoSource = source;
    cropperOpen = true;
    draw();
  };
  const openPicked = (file: Blob|undefined) => {
    if (!file) return;
    readDataUrl(file).then((url) => {
      if (!closed) openCropper(url);
    }, (error: unknown) => services.log('photo could not be read', error));
  };
  fileInput.addEventListener('change', () => {
    openPicked(fileInput.files?.[0]);
    fileInput.value = '';
  });
  const choosePhoto = textButton(
      'Choose Photo...', 'deck-control',
      {title: 'Upload and crop a personal photo for this button'});
  choosePhoto.addEventListener('click', (event) => {
    if (event.shiftKey || event.altKey) {
      openCropper(LOGO_SOURCE);
      return;
    }
    fileInput.click();
  });
  const useAppIcon = textButton(
      'Use App Icon...', 'deck-control',
      {title: 'Select an installed app to use its high-resolution icon'});
  useAppIcon.addEventListener('click', () => void chooseAppIcon());

  const card = (title: string, note: string, actions: HTMLElement[]) => {
    const tick =
        el('input',
           {className: 'inspector-card-tick', attrs: {type: 'checkbox', 'aria-label': title}});
    const image =
        el('img', {className: 'inspector-card-image', attrs: {alt: '', draggable: 'false'}});
    const node = el('div', {className: 'inspector-card'}, [
      tick,
      image,
      el('div', {className: 'inspector-card-text'},
         [el('strong', {text: title}), el('span', {text: note})]),
      ...actions,
    ]);
    return {node, tick, image};
  };
  const recrop = textButton(
      'Recrop', 'deck-control', {title: 'Re-open the cropper to reposition or zoom this photo'});
  const removePhoto = textButton(
      'Remove', 'deck-control deck-danger',
      {title: 'Remove custom photo and revert to vector icon'});
  const photoCard = card('Custom Photo', 'Cropped squircle photo', [recrop, removePhoto]);
  const appCard = card('Application Icon', 'Native high-res icon', []);
  photoCard.tick.addEventListener('change', () => {
    if (photoCard.tick.checked && draft.photoIcon)
      selectIcon(draft.photoIcon);
    else
      rerender({...draft});
  });
  appCard.tick.addEventListener('change', () => {
    if (appCard.tick.checked && draft.appIcon)
      selectIcon(draft.appIcon);
    else
      rerender({...draft});
  });
  recrop.addEventListener('click', () => {
    if (photoSource) return openCropper(photoSource);
    const url = draft.photoIcon ? callbacks.assetUrl(draft.photoIcon) : null;
    if (url) return openCropper(url);
    fileInput.click();
  });
  removePhoto.addEventListener('click', () => {
    photoSource = null;
    rerender({...draft, photoIcon: null});
  });

  const glyphButtons = builtinDeckIcons.map((glyph) => {
    const node = el('button', {
      className: 'inspector-glyph',
      attrs: {type: 'button', title: glyph.label, 'aria-label': glyph.label},
    });
    const drawing = createDeckGlyph(glyph.id, 20, 2.2);
    if (drawing) node.append(drawing);
    node.addEventListener('click', () => rerender({...draft, glyph: glyph.id}));
    return {id: glyph.id, node};
  });
  const glyphGrid =
      el('div',
         {className: 'inspector-glyphs', attrs: {role: 'group', 'aria-label': 'Built-in icons'}},
         glyphButtons.map((item) => item.node));

  const cropper = createPhotoCropModal({
    open: false,
    imageSource: null,
    onApply: () => {},
    onClose: () => {},
  });
  const iconSection = section(
      'Icon',
      [
        el('div', {className: 'inspector-row'}, [choosePhoto, useAppIcon, fileInput]),
        photoCard.node,
        appCard.node,
        glyphGrid,
      ],
      'inspector-icons');
  iconSection.addEventListener('dragover', (event) => {
    event.preventDefault();
    iconSection.classList.add('dragging');
  });
  iconSection.addEventListener('dragleave', () => iconSection.classList.remove('dragging'));
  iconSection.addEventListener('drop', (event) => {
    event.preventDefault();
    iconSection.classList.remove('dragging');
    const file =
        [...(event.dataTransfer?.files ?? [])].find((item) => item.type.startsWith('image/'));
    openPicked(file);
  });

  // 5. Colour & style.
  const modeButtons = (['solid', 'gradient'] as const).map((mode) => {
    const node = textButton(mode === 'solid' ? 'Solid' : 'Gradient', 'deck-control inspector-mode');
    node.addEventListener('click', () => rerender({...draft, colorMode: mode}));
    return {mode, node};
  });
  const modeRow =
      el('div', {className: 'inspector-modes', attrs: {role: 'group', 'aria-label': 'Color mode'}},
         modeButtons.map((item) => item.node));

  const swatches = buttonColorPalette.map((entry) => {
    const node = el('button', {
      className: 'inspector-swatch',
      attrs: {type: 'button', title: entry.label, 'aria-label': `Use color ${entry.label}`},
    });
    node.style.background = entry.color;
    node.addEventListener('click', () => rerender({...draft, color: entry.color}));
    return {color: entry.color, node};
  });

  // A picker and its hex field for one of the colours.
  const colorControl =
      (read: () => string, write: (color: string) => InspectorDraft, fallback: string,
       pickerLabel: string, pickerTooltip: string) => {
        const picker = el('input', {
          className: 'inspector-picker',
          attrs: {type: 'color', title: pickerTooltip, 'aria-label': pickerLabel},
        });
        picker.addEventListener('input', () => rerender(write(picker.value)));
        const hex = textInput({
          maxlength: '6',
          placeholder: '24262E',
          'aria-label': 'Hex color code',
          spellcheck: 'false'
        });
        hex.classList.add('inspector-hex');
        hex.addEventListener('input', () => {
          const color = hexFieldEdit(hex.value);
          if (color === null) {
            hex.value = hexFieldText(read());
            return;
          }
          rerender(write(color));
        });
        const sync = () => {
          picker.value = pickerValue(read(), fallback);
          const text = hexFieldText(read());
          if (hex.value !== text) hex.value = text;
        };
        const node =
            el('div', {className: 'inspector-color-control'},
               [picker, el('span', {className: 'inspector-hash', text: '#'}), hex]);
        return {node, sync};
      };
  const solidColor = colorControl(
      () => draft.color, (color) => ({...draft, color}), DEFAULT_COLOR, 'Color picker',
      'Choose custom color');
  const startColor = colorControl(
      () => draft.color, (color) => ({...draft, color}), DEFAULT_START_COLOR,
      'Gradient start color', 'Pick start color');
  const endColor = colorControl(
      () => draft.endColor, (color) => ({...draft, endColor: color, colorMode: 'gradient'}),
      DEFAULT_END_COLOR, 'Gradient end color', 'Pick end color');

  const presetTiles = gradientPresets.map((preset) => {
    const node =
        el('button', {
          className: 'inspector-gradient',
          attrs: {type: 'button', title: gradientTooltip(preset), 'aria-label': preset.name},
        },
           [
             el('span', {className: 'inspector-gradient-swatch'}),
             el('span', {className: 'inspector-gradient-name', text: preset.name}),
           ]);
    (node.firstElementChild as HTMLElement).style.background =
        gradientCss(preset.start, preset.end);
    node.addEventListener('click', () => rerender({
                                     ...draft,
                                     color: preset.start,
                                     endColor: preset.end,
                                     colorMode: 'gradient' as ColorMode,
                                   }));
    return {preset, node};
  });
  const gradientPreview =
      el('span', {className: 'inspector-gradient-preview', attrs: {'aria-hidden': 'true'}});
  const solidPanel = el('div', {className: 'inspector-solid'}, [
    el('div', {className: 'inspector-swatches'}, swatches.map((item) => item.node)),
    solidColor.node,
  ]);
  const gradientPanel = el('div', {className: 'inspector-gradient-panel'}, [
    el('div', {className: 'inspector-gradients'}, presetTiles.map((item) => item.node)),
    el('span', {className: 'inspector-sublabel', text: 'Custom Gradient'}),
    el('div', {className: 'inspector-custom-gradient'},
       [
         el('div', {className: 'inspector-gradient-end'},
            [el('span', {className: 'inspector-sublabel', text: 'Start'}), startColor.node]),
         gradientPreview,
         el('div', {className: 'inspector-gradient-end'},
            [el('span', {className: 'inspector-sublabel', text: 'End'}), endColor.node]),
       ]),
  ]);

  // 6. Position.
  const moveBack = textButton('Move back');
  moveBack.addEventListener('click', () => callbacks.onMoveBack());
  const moveForward = textButton('Move forward');
  moveForward.addEventListener('click', () => callbacks.onMoveForward());

  const element =
      el('aside',
         {className: 'deck-inspector button-inspector', attrs: {'aria-label': 'Edit Button'}}, [
           el('div', {className: 'deck-inspector-head'},
              [
                el('h3', {className: 'deck-inspector-heading', text: 'Edit Button'}),
                pill,
                el('span', {className: 'inspector-head-actions'}, [testButton, deleteButton]),
              ]),
           section('Label', [labelInput]),
           section('Action', [typeSelect, paramSlot, testLine]),
           iconSection,
           section('Color & Style', [modeRow, solidPanel, gradientPanel]),
           section('Position', [el('div', {className: 'deck-inspector-position'},
                                   [moveBack, moveForward])]),
           cropper.element,
         ]);

  function draw() {
    if (closed) return;
    const complete = isDraftComplete(draft);
    const status = autosave.status;
    setText(pill, SAVE_STATUS_TEXT[status]);
    setAttr(pill, 'data-status', status);
    testButton.disabled = !complete || testStatus === 'testing';
    setText(testButton, testStatus === 'testing' ? 'Testing...' : 'Test');
    if (document.activeElement !== labelInput) labelInput.value = draft.label;

    typeSelect.value = draft.action.type;
    buildParams();
    setText(chooseButton, choosingApp ? 'Opening...' : 'Choose...');
    chooseButton.disabled = choosingApp || choosingIcon;
    setText(testLine, testMessage);
    setShown(testLine, testMessage !== '');
    setAttr(testLine, 'role', testStatus === 'error' ? 'alert' : 'status');
    setAttr(testLine, 'data-status', testStatus);

    setText(useAppIcon, choosingIcon ? 'Selecting...' : 'Use App Icon...');
    useAppIcon.disabled = choosingApp || choosingIcon;
    const photoUrl = draft.photoIcon ? callbacks.assetUrl(draft.photoIcon) : null;
    setShown(photoCard.node, draft.photoIcon !== null);
    photoCard.tick.checked = draft.photoIcon !== null && draft.selectedIcon === draft.photoIcon;
    setShown(photoCard.image, photoUrl !== null);
    if (photoUrl) setAttr(photoCard.image, 'src', photoUrl);
    const appUrl = draft.appIcon ? callbacks.assetUrl(draft.appIcon) : null;
    setShown(appCard.node, draft.appIcon !== null);
    appCard.tick.checked = draft.appIcon !== null && draft.selectedIcon === draft.appIcon;
    setShown(appCard.image, appUrl !== null);
    if (appUrl) setAttr(appCard.image, 'src', appUrl);
    const vector = vectorIconInUse(draft);
    for (const item of glyphButtons)
      setAttr(item.node, 'aria-pressed', String(vector && item.id === draft.glyph));

    const gradient = draft.colorMode === 'gradient';
    for (const item of modeButtons)
      setAttr(item.node, 'aria-pressed', String(item.mode === draft.colorMode));
    setShown(solidPanel, !gradient);
    setShown(gradientPanel, gradient);
    for (const item of swatches)
      setAttr(item.node, 'aria-pressed', String(sameColor(item.color, draft.color)));
    for (const item of presetTiles) {
      const marked =
          sameColor(item.preset.start, draft.color) && sameColor(item.preset.end, draft.endColor);
      setAttr(item.node, 'aria-pressed', String(marked));
    }
    solidColor.sync();
    startColor.sync();
    endColor.sync();
    gradientPreview.style.background = gradientCss(
        pickerValue(draft.color, DEFAULT_START_COLOR),
        pickerValue(draft.endColor, DEFAULT_END_COLOR));

    moveBack.disabled = props.index <= 0;
    moveForward.disabled = props.index >= props.count - 1;

    cropper.update({
      open: cropperOpen,
      imageSource: photoSource,
      buttonLabel: draft.label,
      onApply: (id) => {
        renderRun += 1;
        edit({...draft, photoIcon: id, selectedIcon: id});
      },
      onClose: () => {
        cropperOpen = false;
        draw();
      },
    });
  }

  draw();
  return {
    element,
    buttonId: initial.button.id,
    update(next) {
      props = next;
      draw();
    },
    close() {
      if (closed) return;
      autosave.close();
      closed = true;
      shortcutField?.destroy();
      shortcutField = null;
    },
  };
}
