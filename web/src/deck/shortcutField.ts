// `ShortcutField`: the key combination of a "hotkey" action, recorded from the keyboard, built
// from modifier toggles and a key list, or taken from the ready-made shortcuts of a layout.
// The field owns only its layout, the recording flag and the live modifiers; the keys are its
// owner's, reported through onChange.
import {el, setAttr, setShown, setText, type Component} from '../ui/dom';
import {chooseKey, detectKeyboardPlatform, keyOptionGroups, type KeyboardPlatform, layoutChoices, modifierToggles, NO_KEY_TEXT, NO_KEY_VALUE, NO_PRESET_TEXT, recorderFace, recorderTooltip, shortcutPresets, splitKeyCombination, toggleModifier, toggleSymbol, toggleTooltip,} from './shortcutKeys';
import {createShortcutRecorder, type RecorderDeps} from './shortcutRecorder';

export interface ShortcutFieldProps {
  keys: string[];
}

export interface ShortcutFieldDeps extends RecorderDeps {
  userAgent: string;
  platform: string;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

function keyboardGlyph(): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  for (const [name, value] of Object.entries({
         viewBox: '0 0 24 24',
         width: '18',
         height: '18',
         fill: 'none',
         stroke: 'currentColor',
         'stroke-width': '1.8',
         'stroke-linecap': 'round',
         'aria-hidden': 'true',
       }))
    svg.setAttribute(name, value);
  for (const d of ['M3 6.5h18v11H3z', 'M7 10h.01M11 10h.01M15 10h.01M19 10h.01', 'M8 14h8']) {
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

function cap(text: string): HTMLElement { return el('kbd', {className: 'shortcut-cap', text}); }

export function createShortcutField(
    initial: ShortcutFieldProps, onChange: (keys: string[]) => void,
    deps: ShortcutFieldDeps): Component<ShortcutFieldProps>&{destroy(): void} {
  let keys = initial.keys;
  let layout: KeyboardPlatform = detectKeyboardPlatform(deps.userAgent, deps.platform);
  let liveModifiers: string[] = [];
  let drawnLayout: KeyboardPlatform|null = null;

  const recorder = createShortcutRecorder(deps, {
    onKeys: (recorded) => onChange(recorded),
    onModifiers: (modifiers) => {
      liveModifiers = modifiers;
      draw();
    },
    onStop: () => draw(),
  });

  // Every edit by hand first ends a recording.
  const byHand = (next: string[]) => {
    recorder.stop();
    liveModifiers = [];
    onChange(next);
  };

  const listening = el('span', {className: 'shortcut-listening-tag', text: 'Listening...'});
  const layoutButtons = layoutChoices.map((choice) => {
    const button = el('button', {
      className: 'shortcut-layout',
      text: choice.text,
      attrs: {type: 'button', role: 'radio', title: choice.tooltip},
    });
    button.addEventListener('click', () => {
      layout = choice.platform;
      draw();
    });
    return button;
  });
  const layoutGroup = el(
      'div',
      {className: 'shortcut-layouts', attrs: {role: 'radiogroup', 'aria-label': 'Target Platform'}},
      layoutButtons);

  const recorderCaps = el('span', {className: 'shortcut-caps'});
  const recorderHint = el('span', {className: 'shortcut-hint'});
  const listeningMark = el('span', {
    className: 'shortcut-listening-mark',
    attrs: {role: 'img', 'aria-label': 'Listening'},
  });
  const recordButton = el('button', {className: 'shortcut-recorder', attrs: {type: 'button'}}, [
    keyboardGlyph(),
    recorderCaps,
    recorderHint,
    listeningMark,
  ]);
  recordButton.addEventListener('click', () => {
    if (recorder.recording) {
      recorder.stop();
      return;
    }
    liveModifiers = [];
    recorder.start(() => layout === 'macos');
    recordButton.blur();
    draw();
  });
  // Space or Enter on the button itself while recording is a key to record, not a click.
  for (const type of ['keydown', 'keyup'] as const) {
    recordButton.addEventListener(type, (event) => {
      if (recorder.recording) event.preventDefault();
    });
  }
  const clear = el('button', {
    className: 'shortcut-clear',
    text: '×',
    attrs: {type: 'button', title: 'Clear shortcut', 'aria-label': 'Clear shortcut'},
  });
  clear.addEventListener('click', () => byHand([]));

  const toggles =
      el('div',
         {className: 'shortcut-toggles', attrs: {role: 'group', 'aria-label': 'Modifier keys'}});
  const keySelect =
      el('select', {className: 'deck-select shortcut-key', attrs: {'aria-label': 'Key'}});
  keySelect.addEventListener('change', () => byHand(chooseKey(keys, keySelect.value)));
  const presetSelect =
      el('select', {className: 'deck-select shortcut-presets', attrs: {'aria-label': 'Presets'}});
  presetSelect.addEventListener('change', () => {
    const chosen = shortcutPresets(layout).find((item) => item.id === presetSelect.value);
    presetSelect.value = '';
    if (chosen) byHand([...chosen.keys]);
  });

  const element = el('div', {className: 'shortcut-field'}, [
    el('div', {className: 'shortcut-head'},
       [el('span', {className: 'deck-group-label', text: 'Shortcut'}), listening, layoutGroup]),
    el('div', {className: 'shortcut-record-row'}, [recordButton, clear]),
    el('span', {className: 'inspector-sublabel', text: 'Modifiers'}),
    toggles,
    el('label', {className: 'inspector-field'},
       [el('span', {className: 'inspector-sublabel', text: 'Key'}), keySelect]),
    el('label', {className: 'inspector-field'},
       [el('span', {className: 'inspector-sublabel', text: 'Presets'}), presetSelect]),
  ]);

  const drawLayout = () => {
    layoutButtons.forEach((button, index) => {
      setAttr(button, 'aria-checked', String(layoutChoices[index]!.platform === layout));
    });
    toggles.replaceChildren(...modifierToggles(layout).map((toggle) => {
      const symbol = toggleSymbol(toggle);
      const button =
          el('button', {
            className: 'shortcut-toggle',
            attrs: {
              type: 'button',
              title: toggleTooltip(toggle),
              'aria-label': toggle.label,
              'data-modifier': toggle.id,
            },
          },
             [
               ...(symbol ? [el('span', {className: 'shortcut-toggle-symbol', text: symbol})] : []),
               el('span', {text: toggle.label}),
             ]);
      button.addEventListener('click', () => byHand(toggleModifier(keys, toggle.id)));
      return button;
    }));
    const none = el('option', {text: NO_KEY_TEXT, attrs: {value: NO_KEY_VALUE}});
    keySelect.replaceChildren(none, ...keyOptionGroups(layout).map((group) => {
      const node = el('optgroup', {attrs: {label: group.label}});
      node.append(...group.options.map(
          (option) => el('option', {text: option.label, attrs: {value: option.value}})));
      return node;
    }));
    const placeholder = el('option', {text: NO_PRESET_TEXT, attrs: {value: ''}});
    placeholder.disabled = true;
    presetSelect.replaceChildren(
        placeholder,
        ...shortcutPresets(layout).map(
            (item) => el('option', {text: item.text, attrs: {value: item.id}})));
    presetSelect.value = '';
  };

  function draw() {
    if (drawnLayout !== layout) {
      drawnLayout = layout;
      drawLayout();
    }
    const recording = recorder.recording;
    element.classList.toggle('recording', recording);
    setShown(listening, recording);
    setShown(listeningMark, recording);
    setAttr(recordButton, 'title', recorderTooltip(recording));
    setAttr(recordButton, 'aria-pressed', String(recording));
    const face = recorderFace(keys, recording, liveModifiers, layout);
    recorderCaps.replaceChildren(...face.caps.map(cap));
    setText(recorderHint, face.hint ?? '');
    setShown(recorderHint, face.hint !== null);
    clear.disabled = keys.length === 0;
    const {modifiers, key} = splitKeyCombination(keys);
    for (const button of toggles.querySelectorAll<HTMLButtonElement>('.shortcut-toggle')) {
      setAttr(button, 'aria-pressed', String(modifiers.includes(button.dataset['modifier'] ?? '')));
    }
    const known = key !== null && [...keySelect.options].some((option) => option.value === key);
    keySelect.value = known ? key : NO_KEY_VALUE;
  }

  draw();
  return {
    element,
    update(props) {
      keys = props.keys;
      draw();
    },
    destroy() { recorder.stop(); },
  };
}
