// `DeckEditor`: toolbar (profile, pages, grid), the button grid and the inspector area, and the
// "New profile" dialog. It owns no deck data: it draws the deck it is given and reports every
// edit as a whole new deck through onChange. Its own state is the selection, the dialog and the
// two rename flags.
import type {DeckAction, Profile} from '../records';
import {createDeckAppIcon} from '../icons/deckAppIcon';
import {el, setAttr, setShown, type Component} from '../ui/dom';
import {buildInspector} from './inspector';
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

export function createDeckEditor(callbacks: DeckEditorCallbacks): Component<DeckEditorProps> {
  let deck: ops.Deck = {profiles: [], activeProfileId: ''};
  let selected: string|null = null;
  let dialogOpen = false;
  let renamingProfile = false;
  let renamingPage = false;
  let drawn: {deck: ops.Deck; selected: string | null}|null = null;

  const change = (next: ops.Deck) => callbacks.onChange(next.profiles, next.activeProfileId);
  const redraw = () => draw();

  // Profile group.
  const profileSelect = el('select', {className: 'deck-select', attrs: {'aria-label': 'Profile'}});
  profileSelect.addEventListener('change', () => {
    selected = null;
    change(ops.selectProfile(deck, profileSelect.value));
  });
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
  deleteProfile.addEventListener('click', () => change(ops.deleteProfile(deck)));

  // Pages group.
  const tabs =
      el('div', {className: 'deck-tabs', attrs: {role: 'tablist', 'aria-label': 'Deck pages'}});
  const addPage = button('+', 'deck-icon-button', {'aria-label': 'Add page', title: 'Add page'});
  addPage.addEventListener('click', () => {
    selected = null;
    change(ops.addPage(deck, newPage));
  });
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
  deletePage.addEventListener('click', () => {
    selected = null;
    change(ops.deletePage(deck));
  });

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
    selected = buttonId;
    redraw();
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
      tab.addEventListener('click', () => {
        selected = null;
        change(ops.selectPage(deck, page.id));
      });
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
                               (made) => {
                                 dialogOpen = false;
                                 selected = null;
                                 change(ops.addProfile(deck, made));
                                 redraw();
                               },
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
    add.addEventListener('click', () => {
      const made = newButton();
      selected = made.id;
      change(ops.addButton(deck, made));
    });
    grid.replaceChildren(...page.buttons.map(tile), add);

    const chosen = page.buttons.find((item) => item.id === selected) ?? null;
    const moves = ops.buttonMoves(page, selected);
    inspectorSlot.replaceChildren(buildInspector({
      button: chosen,
      canMoveBack: moves.back,
      canMoveForward: moves.forward,
      onMoveBack: () => {
        if (selected) change(ops.moveButton(deck, selected, -1));
      },
      onMoveForward: () => {
        if (selected) change(ops.moveButton(deck, selected, 1));
      },
      onDelete: () => {
        if (!selected) return;
        const gone = selected;
        selected = null;
        change(ops.deleteButton(deck, gone));
      },
    }));
  }

  return {
    element,
    update(props) {
      if (props.profiles !== deck.profiles || props.activeProfileId !== deck.activeProfileId)
        deck = {profiles: props.profiles, activeProfileId: props.activeProfileId};
      draw();
    },
  };
}
