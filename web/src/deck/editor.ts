// `DeckEditor`: toolbar (profile, pages, grid), the button grid and the inspector area, and the
// "New profile" dialog. It owns no deck data: it draws the deck it is given and reports every
// edit as a whole new deck through onChange. Its own state is the selection, the dialog and the
// two rename flags.
import {invoke, listen} from '../bridge';
import type {DeckAction, Profile} from '../records';
import {browserTimers} from '../timers';
import {createDeckAppIcon} from '../icons/deckAppIcon';
import {deckIconRenderer} from '../icons/deckIconRenderer';
import {el, setAttr, setShown, type Component} from '../ui/dom';
import {type ButtonInspector, createButtonInspector, type InspectorServices} from './buttonInspector';
import {buildEmptyInspector} from './inspector';
import {buildNewProfileDialog} from './newProfileDialog';
import * as ops from './operations';
import {newButton, newPage} from './presets';
import type {ChosenApplication} from './wiring';

export interface DeckEditorProps {
  profiles: Profile[];
  activeProfileId: string;
}

export interface DeckEditorCallbacks {
  onChange: (profiles: Profile[], activeProfileId: string) => void;
  onTestAction: (action: DeckAction) => Promise<void>;
  onChooseApplication: () => Promise<ChosenApplication|null>;
  assetUrl: (assetId: string) => string | null;
}

const TILE_ICON_SIZE = 44;

// The page's own timers, icon renderer, shell commands and window keys for the button editor.
export function browserInspectorServices(): InspectorServices {
  const log = (text: string, error: unknown) => console.error(text, error);
  type Listener = Parameters<Window['addEventListener']>[1];
  return {
    timers: browserTimers,
    ensureCustomIcon: (glyph, color, endColor) =>
        deckIconRenderer.ensureCustomIcon(glyph, color, endColor),
    shortcut: {
      source: {
        addEventListener: (type, listener, capture) =>
            window.addEventListener(type, listener as unknown as Listener, capture),
        removeEventListener: (type, listener, capture) =>
            window.removeEventListener(type, listener as unknown as Listener, capture),
      },
      invoke,
      listen,
      log,
      userAgent: navigator.userAgent,
      platform: navigator.platform,
    },
    log,
  };
}

function button(text: string, className: string, attrs: Record<string, string> = {}) {
  return el('button', {className, text, attrs: {type: 'button', ...attrs}});
}

function group(label: string, children: Node[]): HTMLElement {
  return el('div', {className: 'deck-group', attrs: {role: 'group', 'aria-label': label}}, [
    el('span', {className: 'deck-group-label', text: label, attrs: {'aria-hidden': 'true'}}),
    ...children,
  ]);
}

// A rename field that reports every keystroke and ends on Enter, Escape, blur or its tick.
interface RenameParts {
  field: HTMLInputElement;
  tick: HTMLButtonElement;
  pencil: HTMLButtonElement;
}

function renameParts(
    fieldLabel: string, tickLabel: string, pencilLabel: string, onEdit: (text: string) => void,
    onEnd: () => void, onStart: () => void): RenameParts {
  const field =
      el('input',
         {className: 'deck-rename', attrs: {'aria-label': fieldLabel, placeholder: fieldLabel}});
  field.addEventListener('input', () => onEdit(field.value));
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === 'Escape') onEnd();
  });
  field.addEventListener('blur', onEnd);
  const tick = button('✓', 'deck-icon-button', {'aria-label': tickLabel, title: tickLabel});
  tick.addEventListener('click', onEnd);
  const pencil = button('✎', 'deck-icon-button', {'aria-label': pencilLabel, title: pencilLabel});
  pencil.addEventListener('click', onStart);
  return {field, tick, pencil};
}

export function createDeckEditor(
    callbacks: DeckEditorCallbacks,
    services: InspectorServices = browserInspectorServices()): Component<DeckEditorProps> {
  let deck: ops.Deck = {profiles: [], activeProfileId: ''};
  let selected: string|null = null;
  let dialogOpen = false;
  let renamingProfile = false;
  let renamingPage = false;
  let drawn: {deck: ops.Deck; selected: string | null}|null = null;
  let inspector: ButtonInspector|null = null;
  let emptyInspectorShown = false;
  // While a batch runs, decks reported back by onChange are taken without drawing; the batch
  // draws once at its end.
  let batching = 0;

  // The next edit builds on this deck at once, even before the frame reports it back.
  const change = (next: ops.Deck) => {
    deck = next;
    callbacks.onChange(next.profiles, next.activeProfileId);
  };
  const redraw = () => draw();
  const batch = (work: () => void) => {
    batching += 1;
    try {
      work();
    } finally {
      batching -= 1;
    }
    if (batching === 0) draw();
  };
  // An edit of the open inspector still waiting for its delay is saved (onto the page it was made
  // on) before whatever closes the inspector takes effect.
  const closeInspector = () => {
    const open = inspector;
    if (!open) return;
    inspector = null;
    open.close();
  };
  // Any change that may take the selected button off screen closes its inspector first.
  const leaving = (work: () => void) => batch(() => {
    closeInspector();
    work();
  });

  // Profile group.
  const profileSelect = el('select', {className: 'deck-select', attrs: {'aria-label': 'Profile'}});
  profileSelect.addEventListener('change', () => leaving(() => {
    selected = null;
    change(ops.selectProfile(deck, profileSelect.value));
  }));
  const profileRename = renameParts(
      'Profile name', 'Save profile name', 'Rename profile',
      (text) => change(ops.renameProfile(deck, text)),
      () => {
        if (!renamingProfile) return;
        renamingProfile = false;
        redraw();
      },
      () => {
        renamingProfile = true;
        profileRename.field.value = ops.activeProfile(deck)?.name ?? '';
        redraw();
        profileRename.field.focus();
      });
  const newProfile = button('New', 'deck-control', {title: 'Add profile'});
  newProfile.addEventListener('click', () => {
    dialogOpen = true;
    redraw();
  });
  const deleteProfile = button('Delete profile', 'deck-control deck-danger');
  deleteProfile.addEventListener('click', () => leaving(() => change(ops.deleteProfile(deck))));

  // Pages group.
  const tabs =
      el('div', {className: 'deck-tabs', attrs: {role: 'tablist', 'aria-label': 'Deck pages'}});
  const addPage = button('+', 'deck-icon-button', {'aria-label': 'Add page', title: 'Add page'});
  addPage.addEventListener('click', () => leaving(() => {
    selected = null;
    change(ops.addPage(deck, newPage));
  }));
  const pageRename = renameParts(
      'Page name', 'Save page name', 'Rename active page',
      (text) => change(ops.renamePage(deck, text)),
      () => {
        if (!renamingPage) return;
        renamingPage = false;
        redraw();
      },
      () => {
        renamingPage = true;
        pageRename.field.value = ops.activePage(ops.activeProfile(deck))?.name ?? '';
        redraw();
        pageRename.field.focus();
      });
  const moveLeft =
      button('‹', 'deck-icon-button', {'aria-label': 'Move page left', title: 'Move page left'});
  moveLeft.addEventListener('click', () => change(ops.movePage(deck, -1)));
  const moveRight =
      button('›', 'deck-icon-button', {'aria-label': 'Move page right', title: 'Move page right'});
  moveRight.addEventListener('click', () => change(ops.movePage(deck, 1)));
  const deletePage = button('Delete page', 'deck-control deck-danger');
  deletePage.addEventListener('click', () => leaving(() => {
    selected = null;
    change(ops.deletePage(deck));
  }));

  // Grid group.
  const columnButtons = ops.COLUMN_CHOICES.map((columns) => {
    const choice = button(String(columns), 'deck-column');
    choice.addEventListener('click', () => change(ops.setColumns(deck, columns)));
    return choice;
  });
  const columnsControl =
      el('div', {className: 'deck-columns', attrs: {role: 'group', 'aria-label': 'Grid columns'}},
         columnButtons);

  const toolbar = el('div', {className: 'deck-toolbar'}, [
    group(
        'Profile',
        [
          profileSelect,
          profileRename.field,
          profileRename.tick,
          profileRename.pencil,
          newProfile,
          deleteProfile,
        ]),
    el('span', {className: 'deck-divider', attrs: {'aria-hidden': 'true'}}),
    group(
        'Pages',
        [
          tabs,
          addPage,
          pageRename.field,
          pageRename.tick,
          pageRename.pencil,
          moveLeft,
          moveRight,
          deletePage,
        ]),
    el('span', {className: 'deck-divider', attrs: {'aria-hidden': 'true'}}),
    group('Grid', [columnsControl]),
  ]);
  const grid = el('div', {className: 'deck-grid'});
  const inspectorSlot = el('div', {className: 'deck-inspector-slot'});
  const dialogSlot = el('div', {className: 'deck-dialog-slot'});
  const element = el('div', {className: 'deck-editor'}, [
    toolbar,
    el('div', {className: 'deck-work'}, [grid, inspectorSlot]),
    dialogSlot,
  ]);

  const select = (buttonId: string) => {
    if (buttonId === selected) return;
    leaving(() => {
      selected = buttonId;
    });
  };

  const tile =
      (item: ops.Deck['profiles'][number]['pages'][number]['buttons'][number], index: number) => {
        const icon =
            createDeckAppIcon({button: item, assetUrl: callbacks.assetUrl, size: TILE_ICON_SIZE});
        const node = button('', 'deck-tile', {'aria-pressed': String(item.id === selected)});
        node.append(
            icon.element, el('span', {className: 'deck-tile-label', text: item.label}),
            el('span', {className: 'deck-tile-position', text: String(index + 1)}));
        node.addEventListener('click', () => select(item.id));
        return node;
      };

  const drawPages = (profile: Profile, activeId: string) => {
    tabs.replaceChildren(...profile.pages.map((page) => {
      const active = page.id === activeId;
      const tab = button(page.name, 'deck-tab', {role: 'tab', 'aria-selected': String(active)});
      tab.addEventListener('click', () => leaving(() => {
        selected = null;
        change(ops.selectPage(deck, page.id));
      }));
      return tab;
    }));
  };

  const drawProfiles = (profile: Profile) => {
    profileSelect.replaceChildren(...deck.profiles.map((item) => {
      const option = el('option', {text: item.name, attrs: {value: item.id}});
      option.selected = item === profile;
      return option;
    }));
  };

  const showRename =
      (parts: RenameParts, renaming: boolean, name: string, shown: HTMLElement[]) => {
        setShown(parts.field, renaming);
        setShown(parts.tick, renaming);
        setShown(parts.pencil, !renaming);
        for (const node of shown) setShown(node, !renaming);
        if (document.activeElement !== parts.field) parts.field.value = name;
      };

  function draw() {
    const profile = ops.activeProfile(deck);
    const page = ops.activePage(profile);
    setShown(element, profile !== null && page !== null);
    if (!profile || !page) return;
    selected = ops.keptSelection(deck, selected);
    // The selected button went away (a patch, a deleted profile): its inspector closes first.
    if (inspector && inspector.buttonId !== selected) {
      batch(closeInspector);
      return;
    }

    showRename(profileRename, renamingProfile, profile.name, [profileSelect]);
    showRename(pageRename, renamingPage, page.name, [tabs]);
    deleteProfile.disabled = !ops.canDeleteProfile(deck);
    const pageMoves = ops.pageMoves(profile);
    moveLeft.disabled = !pageMoves.back;
    moveRight.disabled = !pageMoves.forward;
    deletePage.disabled = !ops.canDeletePage(profile);
    ops.COLUMN_CHOICES.forEach((columns, index) => {
      setAttr(columnButtons[index]!, 'aria-pressed', String(page.columns === columns));
    });

    if (dialogOpen !== (dialogSlot.childElementCount > 0)) {
      dialogSlot.replaceChildren(
          ...(dialogOpen ? [buildNewProfileDialog(
                               (made) => leaving(() => {
                                 dialogOpen = false;
                                 selected = null;
                                 change(ops.addProfile(deck, made));
                               }),
                               () => {
                                 dialogOpen = false;
                                 redraw();
                               })] :
                           []));
    }

    // The grid, tabs and inspector are drawn again only when the deck or the selection changed,
    // not on every tick of the interface state.
    if (drawn && drawn.deck === deck && drawn.selected === selected) return;
    const deckChanged = !drawn || drawn.deck !== deck;
    drawn = {deck, selected};
    if (deckChanged) {
      drawProfiles(profile);
      drawPages(profile, page.id);
    }
    grid.style.gridTemplateColumns = `repeat(${page.columns}, minmax(0, 1fr))`;
    const add = button('+', 'deck-tile deck-tile-add', {'aria-label': 'Add button'});
    add.addEventListener('click', () => leaving(() => {
      const made = newButton();
      selected = made.id;
      change(ops.addButton(deck, made));
    }));
    grid.replaceChildren(...page.buttons.map(tile), add);
    drawInspector(profile, page);
  }

  // One inspector per selection: the decks that its own saves bring back only update it, so
  // its fields keep their focus and state while the user types.
  function drawInspector(profile: Profile, page: Profile['pages'][number]) {
    const index = page.buttons.findIndex((item) => item.id === selected);
    const chosen = page.buttons[index];
    if (!chosen) {
      if (!emptyInspectorShown) inspectorSlot.replaceChildren(buildEmptyInspector());
      emptyInspectorShown = true;
      return;
    }
    const props = {
      button: chosen,
      profiles: deck.profiles,
      activeProfile: profile,
      index,
      count: page.buttons.length,
    };
    if (inspector) {
      inspector.update(props);
      return;
    }
    emptyInspectorShown = false;
    inspector = createButtonInspector(props, {
      onSave: (button) => {
        // A button that is no longer on the active page has nothing left to save into.
        const onPage = ops.activePage(ops.activeProfile(deck))?.buttons.some(
            (item) => item.id === button.id);
        if (onPage) change(ops.replaceButton(deck, button));
      },
      onTest: callbacks.onTestAction,
      onChooseApplication: callbacks.onChooseApplication,
      onMoveBack: () => {
        if (selected) change(ops.moveButton(deck, selected, -1));
      },
      onMoveForward: () => {
        if (selected) change(ops.moveButton(deck, selected, 1));
      },
      onDelete: () => {
        const gone = selected;
        if (!gone) return;
        leaving(() => {
          selected = null;
          change(ops.deleteButton(deck, gone));
        });
      },
      assetUrl: callbacks.assetUrl,
    }, services);
    inspectorSlot.replaceChildren(inspector.element);
  }

  return {
    element,
    update(props) {
      if (props.profiles !== deck.profiles || props.activeProfileId !== deck.activeProfileId)
        deck = {profiles: props.profiles, activeProfileId: props.activeProfileId};
      if (batching === 0) draw();
    },
    // The screen goes away (another tab): an edit still waiting is saved, and a recording key
    // field lets go of the window's keys.
    destroy() {
      closeInspector();
    },
  };
}
