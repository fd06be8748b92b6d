// The Deck screen: `DeckEditor` fed from the deck of `snapshot`, with the deck error line under
// it. Before the first snapshot an empty panel holds the editor's place.
import type {DesktopActions} from '../desktop';
import type {InterfaceState} from '../state';
import {el, setShown, setText, type Component} from '../ui/dom';
import {createDeckEditor} from './editor';

export function createDeckScreen(
    heading: string, actions: DesktopActions): Component<InterfaceState> {
  const {deck} = actions;
  const editor = createDeckEditor({
    onChange: deck.applyDeckChange,
    onTestAction: deck.testDeckAction,
    onChooseApplication: deck.pickApplication,
    assetUrl: deck.assetUrl,
  });
  const panel = el('div', {className: 'panel profile-panel'}, [editor.element]);
  const deckError = el('p', {className: 'alert', attrs: {role: 'alert'}});
  deckError.hidden = true;
  const element =
      el('section', {className: 'screen screen-deck', attrs: {'aria-label': heading}},
         [panel, deckError]);
  return {
    element,
    update(state) {
      const snapshot = state.snapshot;
      panel.classList.toggle('empty', snapshot === null);
      setShown(editor.element, snapshot !== null);
      if (snapshot)
        editor.update({
          profiles: snapshot.profiles ?? [],
          activeProfileId: snapshot.activeProfileId ?? '',
        });
      setShown(deckError, state.deckError !== null);
      setText(deckError, state.deckError ?? '');
    },
    destroy() {
      editor.destroy?.();
    },
  };
}
