// The deck screen's logic: the editing operations, the save queue's coalescing over a slow save,
// and the frame's wiring into the interface state and the desktop commands.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {mergeMigratedIcons} from '../src/deck/iconMerge';
import {profileTemplates} from '../src/deck/newProfileDialog';
import * as ops from '../src/deck/operations';
import {blankProfile, newButton, newPage} from '../src/deck/presets';
import {createDeckSaves, DECK_SAVE_FAILED_LOG, DECK_SAVE_FAILED_PREFIX} from '../src/deck/saves';
import {createDeckWiring} from '../src/deck/wiring';
import {createDesktopController} from '../src/desktop';

import type {DeckButton, DeckPage, Profile} from '../src/records';
import {createStore, initialInterfaceState} from '../src/state';
import {controllerDeps, EventLog, FakeDesktop, FakeSockets, LOCAL_ENDPOINT, MemoryStorage, QUIET_FRAME_READS, settle} from './fakes';

function buttonOf(id: string): DeckButton {
  return {id, label: id, color: '#112233', actions: [{type: 'media_next'}]};
}

function pageOf(id: string, buttons: string[] = []): DeckPage {
  return {id, name: id, columns: 4, buttons: buttons.map(buttonOf)};
}

function profileOf(id: string, pages: DeckPage[], activePageId = pages[0]?.id ?? ''): Profile {
  return {id, name: id, activePageId, pages};
}

// Two profiles; "p1" is active on its page "b" (the middle one of three).
function sampleDeck(): ops.Deck {
  return {
    profiles: [
      profileOf('p1', [pageOf('a'), pageOf('b', ['x', 'y', 'z']), pageOf('c')], 'b'),
      profileOf('p2', [pageOf('only')]),
    ],
    activeProfileId: 'p1',
  };
}

const pageIds = (deck: ops.Deck) => ops.activeProfile(deck)!.pages.map((page) => page.id);
const buttonIds = (deck: ops.Deck) =>
    ops.activePage(ops.activeProfile(deck))!.buttons.map((button) => button.id);

describe('deck operations', () => {
  test('the active profile and page fall back to the first, and to nothing when empty', () => {
    const deck = sampleDeck();
    assert.equal(ops.activeProfile({...deck, activeProfileId: 'gone'})!.id, 'p1');
    assert.equal(ops.activePage({...deck.profiles[0]!, activePageId: 'gone'})!.id, 'a');
    assert.equal(ops.activeProfile({profiles: [], activeProfileId: 'p1'}), null);
    assert.equal(ops.activePage({...deck.profiles[0]!, pages: []}), null);
  });

  test('moveItem holds the target within the shortened list', () => {
    const cases: Array<[number, number, string]> = [
      [0, 1, 'bac'],
      [2, 1, 'acb'],
      [1, -1, 'bac'],
      [0, 9, 'bca'],
      [2, 2, 'abc'],
      [5, 0, 'abc'],
    ];
    for (const [from, to, expected] of cases)
      assert.equal(ops.moveItem(['a', 'b', 'c'], from, to).join(''), expected, `${from}→${to}`);
  });

  test('an edit replaces only the touched profile and page', () => {
    const deck = sampleDeck();
    const next = ops.setColumns(deck, 6);
    assert.equal(next.profiles[1], deck.profiles[1]);
    assert.equal(next.profiles[0]!.pages[0], deck.profiles[0]!.pages[0]);
    assert.equal(next.profiles[0]!.pages[1]!.columns, 6);
    assert.equal(deck.profiles[0]!.pages[1]!.columns, 4, 'the deck shown is not changed in place');
    assert.equal(next.activeProfileId, 'p1');
  });

  test('names: an empty field stores "Untitled", spaces go out as typed', () => {
    const cases: Array<[string, string]> = [['', 'Untitled'], ['   ', '   '], ['Stream', 'Stream']];
    for (const [text, stored] of cases) {
      assert.equal(ops.activeProfile(ops.renameProfile(sampleDeck(), text))!.name, stored);
      assert.equal(
          ops.activePage(ops.activeProfile(ops.renamePage(sampleDeck(), text)))!.name, stored);
    }
  });

  test('profiles: switch, add and make active, delete only while more than one is left', () => {
    const deck = sampleDeck();
    assert.equal(ops.selectProfile(deck, 'p2').activeProfileId, 'p2');
    const added = ops.addProfile(deck, profileOf('p3', [pageOf('n')]));
    assert.deepEqual(added.profiles.map((p) => p.id), ['p1', 'p2', 'p3']);
    assert.equal(added.activeProfileId, 'p3');

    const deleted = ops.deleteProfile(ops.selectProfile(deck, 'p2'));
    assert.deepEqual(deleted.profiles.map((p) => p.id), ['p1']);
    assert.equal(deleted.activeProfileId, 'p1');
    assert.equal(ops.canDeleteProfile(deleted), false);
    assert.equal(ops.deleteProfile(deleted), deleted);
  });

  test(
      'the blank profile twice gives two profiles of one name, left for the desktop to refuse',
      () => {
        const twice = ops.addProfile(ops.addProfile(sampleDeck(), blankProfile()), blankProfile());
        const names = twice.profiles.map((profile) => profile.name);
        assert.deepEqual(names.slice(2), ['Custom Profile', 'Custom Profile']);
        assert.notEqual(twice.profiles[2]!.id, twice.profiles[3]!.id);
      });

  test(
      'pages: add "Page " + count + 1 and make it active; a name may repeat after a delete', () => {
        const added = ops.addPage(sampleDeck(), newPage);
        const profile = ops.activeProfile(added)!;
        assert.equal(profile.pages.length, 4);
        assert.equal(ops.activePage(profile)!.name, 'Page 4');

        let deck = ops.addPage(
            ops.addPage({profiles: [profileOf('p', [pageOf('a')])], activeProfileId: 'p'}, newPage),
            newPage);
        assert.deepEqual(
            ops.activeProfile(deck)!.pages.map((page) => page.name), ['a', 'Page 2', 'Page 3']);
        deck = ops.selectPage(deck, ops.activeProfile(deck)!.pages[1]!.id);
        deck = ops.addPage(ops.deletePage(deck), newPage);
        assert.deepEqual(
            ops.activeProfile(deck)!.pages.map((page) => page.name), ['a', 'Page 3', 'Page 3']);
      });

  test('deleting a page activates the one now at its place, or the last', () => {
    const cases: Array<[string, string[], string]> =
        [['a', ['b', 'c'], 'b'], ['b', ['a', 'c'], 'c'], ['c', ['a', 'b'], 'b']];
    for (const [removed, left, active] of cases) {
      const next = ops.deletePage(ops.selectPage(sampleDeck(), removed));
      assert.deepEqual(pageIds(next), left, removed);
      assert.equal(ops.activeProfile(next)!.activePageId, active, removed);
    }
    const single = ops.selectProfile(sampleDeck(), 'p2');
    assert.equal(ops.canDeletePage(ops.activeProfile(single)), false);
    assert.equal(ops.deletePage(single), single);
  });

  test('pages move one place, and not past either end', () => {
    const cases: Array<[string, ops.Movable, string, string]> = [
      ['a', {back: false, forward: true}, 'abc', 'bac'],
      ['b', {back: true, forward: true}, 'bac', 'acb'],
      ['c', {back: true, forward: false}, 'acb', 'abc'],
    ];
    for (const [page, moves, left, right] of cases) {
      const deck = ops.selectPage(sampleDeck(), page);
      assert.deepEqual(ops.pageMoves(ops.activeProfile(deck)), moves, page);
      assert.equal(pageIds(ops.movePage(deck, -1)).join(''), left, page);
      assert.equal(pageIds(ops.movePage(deck, 1)).join(''), right, page);
    }
  });

  test('buttons: add at the end, move, delete, replace by id', () => {
    const made = newButton();
    const deck = ops.addButton(sampleDeck(), made);
    assert.deepEqual(buttonIds(deck), ['x', 'y', 'z', made.id]);
    assert.deepEqual(
        ops.buttonMoves(ops.activePage(ops.activeProfile(deck)), 'x'),
        {back: false, forward: true});
    assert.deepEqual(
        ops.buttonMoves(ops.activePage(ops.activeProfile(deck)), made.id),
        {back: true, forward: false});
    assert.deepEqual(buttonIds(ops.moveButton(deck, 'y', 1)), ['x', 'z', 'y', made.id]);
    assert.deepEqual(buttonIds(ops.moveButton(deck, 'x', -1)), ['x', 'y', 'z', made.id]);
    assert.deepEqual(buttonIds(ops.deleteButton(deck, 'y')), ['x', 'z', made.id]);
    const renamed = ops.replaceButton(deck, {...buttonOf('z'), label: 'Zed'});
    assert.equal(ops.activePage(ops.activeProfile(renamed))!.buttons[2]!.label, 'Zed');
  });

  test('the page takes a 129th button: the 128 limit is the desktop\'s to refuse', () => {
    let deck: ops.Deck = {profiles: [profileOf('p', [pageOf('a')])], activeProfileId: 'p'};
    for (let i = 0; i < 129; i++) deck = ops.addButton(deck, newButton());
    assert.equal(buttonIds(deck).length, 129);
  });

  test('the selection lasts only while its button is on the active page', () => {
    const deck = sampleDeck();
    assert.equal(ops.keptSelection(deck, 'y'), 'y');
    assert.equal(ops.keptSelection(ops.deleteButton(deck, 'y'), 'y'), null);
    assert.equal(ops.keptSelection(ops.selectPage(deck, 'a'), 'y'), null);
    assert.equal(ops.keptSelection(ops.selectProfile(deck, 'p2'), 'y'), null);
    assert.equal(ops.keptSelection(deck, null), null);
  });

  test('the new-profile dialog offers the blank profile first, then every preset', () => {
    const templates = profileTemplates();
    assert.deepEqual(
        {
          name: templates[0]!.name,
          description: templates[0]!.description,
          accent: templates[0]!.accent
        },
        {name: 'Blank profile', description: 'Build a layout from scratch', accent: '#28282b'});
    assert.equal(templates[0]!.build().name, 'Custom Profile');
  });
});

// A save that waits until the test lets it go, recording the deck each call carried.
class SlowSave {
  calls: ops.Deck[] = [];
  private releases: Array<(failure?: string) => void> = [];

  save = (deck: ops.Deck) => {
    this.calls.push(deck);
    return new Promise<void>((resolve, reject) => {
      this.releases.push(
          (failure) => failure === undefined ? resolve() : reject(new Error(failure)));
    });
  };

  async finish(failure?: string) {
    this.releases.shift()!(failure);
    await settle();
  }
}

function deckNamed(name: string): ops.Deck {
  return {profiles: [{...profileOf('p', [pageOf('a')]), name}], activeProfileId: 'p'};
}

function queue(slow: SlowSave) {
  const shown: ops.Deck[] = [];
  const errors: string[] = [];
  const log = new EventLog();
  const saves = createDeckSaves({
    save: slow.save,
    show: (deck) => shown.push(deck),
    showError: (text) => errors.push(text),
    log: log.log,
  });
  return {saves, shown, errors, log};
}

describe('deck saves', () => {
  test(
      'five quick edits during a slow save end in exactly one more save with the last deck',
      async () => {
        const slow = new SlowSave();
        const {saves, shown} = queue(slow);
        saves.apply(deckNamed('first'));
        for (let i = 1; i <= 5; i++) saves.apply(deckNamed(`edit ${i}`));
        assert.equal(shown.length, 6, 'every edit is shown at once');
        assert.equal(slow.calls.length, 1, 'one save in flight');

        await slow.finish();
        assert.equal(slow.calls.length, 2);
        assert.equal(slow.calls[1]!.profiles[0]!.name, 'edit 5');
        await slow.finish();
        await saves.idle();
        assert.equal(slow.calls.length, 2);
      });

  test('a failed save shows the prefixed error and the queue goes on', async () => {
    const slow = new SlowSave();
    const {saves, errors, log} = queue(slow);
    saves.apply(deckNamed('one'));
    saves.apply(deckNamed('two'));
    await slow.finish('Profiles must have unique IDs and names');
    assert.deepEqual(errors, [DECK_SAVE_FAILED_PREFIX + 'Profiles must have unique IDs and names']);
    assert.equal(log.lines[0]!.text, DECK_SAVE_FAILED_LOG);
    assert.equal(slow.calls.length, 2);
    await slow.finish();
    await saves.idle();
    assert.equal(errors.length, 1);
  });

  test('an edit after the queue went idle starts a new save', async () => {
    const slow = new SlowSave();
    const {saves} = queue(slow);
    saves.apply(deckNamed('one'));
    await slow.finish();
    await saves.idle();
    saves.apply(deckNamed('two'));
    assert.equal(slow.calls.length, 2);
    await slow.finish();
  });
});

// A deck as the desktop's patch carries it: a copy, its keys in byte order.
function asPatched<T>(value: T): T {
  return JSON.parse(JSON.stringify(value, (_name, item: unknown) =>
      typeof item === 'object' && item !== null && !Array.isArray(item) ?
          Object.fromEntries(Object.entries(item).sort(([a], [b]) => a < b ? -1 : 1)) :
          item)) as T;
}

describe('deck saves and the desktop\'s patches', () => {
  test(
      'a patch of a save answered before the next edit does not take that edit back; the ' +
          'newest save\'s patch is taken',
      async () => {
        const slow = new SlowSave();
        const {saves} = queue(slow);
        const first = deckNamed('first');
        saves.apply(first);
        await slow.finish();
        await saves.idle();
        // The reply is in; the save's patch is still on its way over the socket.
        const second = deckNamed('second');
        saves.apply(second);
        assert.equal(saves.takesDesktopDeck(asPatched(first)), false);
        await slow.finish();
        await saves.idle();
        assert.equal(saves.takesDesktopDeck(asPatched(second)), true);
      });

  test('the patch of an earlier save that comes after the later save\'s reply is not taken',
       async () => {
         const slow = new SlowSave();
         const {saves} = queue(slow);
         const first = deckNamed('first');
         saves.apply(first);
         await slow.finish();
         const second = deckNamed('second');
         saves.apply(second);
         await slow.finish();
         await saves.idle();
         assert.equal(saves.takesDesktopDeck(asPatched(first)), false);
         assert.equal(saves.takesDesktopDeck(asPatched(second)), true);
       });

  test('in a burst, only the patch of the last edit is taken', async () => {
    const slow = new SlowSave();
    const {saves} = queue(slow);
    const first = deckNamed('first');
    saves.apply(first);
    for (let i = 1; i <= 5; i++) saves.apply(deckNamed(`edit ${i}`));
    assert.equal(saves.takesDesktopDeck(asPatched(first)), false, 'four edits wait');
    await slow.finish();
    const last = slow.calls[1]!;
    await slow.finish();
    await saves.idle();
    assert.equal(saves.takesDesktopDeck(asPatched(last)), true);
  });

  test(
      'a deck from elsewhere is taken unless a save still to be written replaces it',
      async () => {
        const slow = new SlowSave();
        const {saves} = queue(slow);
        const elsewhere = (name: string) => asPatched(deckNamed(`pressed on the phone: ${name}`));
        assert.equal(saves.takesDesktopDeck(elsewhere('before any edit')), true);

        const first = deckNamed('first');
        saves.apply(first);
        assert.equal(
            saves.takesDesktopDeck(elsewhere('saved before the running save')), false,
            'the running save\'s patch is still to come: the desktop had this deck first');
        saves.apply(deckNamed('waiting'));
        assert.equal(saves.takesDesktopDeck(asPatched(first)), false);
        assert.equal(
            saves.takesDesktopDeck(elsewhere('saved after the running save')), false,
            'the waiting edit goes out after it');
        await slow.finish();
        const waiting = slow.calls[1]!;
        assert.equal(saves.takesDesktopDeck(asPatched(waiting)), true);
        assert.equal(
            saves.takesDesktopDeck(elsewhere('after the running save\'s patch')), true,
            'the running save came first on the desktop');
        await slow.finish();
        await saves.idle();
        assert.equal(saves.takesDesktopDeck(elsewhere('after every save')), true);
      });

  test('a refused edit stays on screen: the patch of the save before it is not taken', async () => {
    const slow = new SlowSave();
    const {saves, shown} = queue(slow);
    const accepted = deckNamed('accepted');
    saves.apply(accepted);
    await slow.finish();
    const refused = deckNamed('refused');
    saves.apply(refused);
    await slow.finish('Page columns or button count is outside the supported range');
    await saves.idle();
    assert.equal(saves.takesDesktopDeck(asPatched(accepted)), false);
    assert.equal(shown.at(-1), refused);
    // A refused save sends no patch, so nothing is awaited: a deck from elsewhere is shown.
    assert.equal(saves.takesDesktopDeck(asPatched(deckNamed('from the phone'))), true);
  });
});

describe('the deck screen over a slow desktop socket', () => {
  test(
      'patches of earlier saves that come after later edits leave the newest edit on screen',
      async () => {
        // Each save waits for the test to answer it; its patch goes out when the test says.
        const answers: Array<() => void> = [];
        const desktop = new FakeDesktop({
          ...QUIET_FRAME_READS,
          startup_preflight_status: () => ({
            developmentMode: false,
            platform: 'windows',
            servicesStarted: true,
            canStart: true,
            checks: [],
          }),
          save_deck_config: () => new Promise<null>((resolve) => answers.push(() => resolve(null))),
        });
        const storage = new MemoryStorage();
        storage.values.set('tessarix.onboarding-completed-v1', '1');
        const sockets = new FakeSockets();
        const controller = createDesktopController(
            {...controllerDeps(desktop, storage, new EventLog()), openSocket: sockets.open});
        controller.start();
        await settle();
        const socket = sockets.last();
        socket.open();
        const patchOf = (deck: ops.Deck) => socket.receiveJson(
            {type: 'state.patch', state: asPatched({...deck, music: {title: 'a song'}})});
        const answer = async () => {
          answers.shift()!();
          await settle();
        };
        const shown = () => {
          const {profiles, activeProfileId} = controller.store.get().snapshot!;
          return {profiles, activeProfileId};
        };
        const edit = (deck: ops.Deck) =>
            controller.actions.deck.applyDeckChange(deck.profiles, deck.activeProfileId);

        // "p1" has three pages; the screen is on "p2", which gets a button.
        const start = {...sampleDeck(), activeProfileId: 'p2'};
        socket.receiveJson({type: 'state.snapshot', state: asPatched(start)});
        const buttonAdded = ops.addButton(start, buttonOf('w'));
        edit(buttonAdded);
        await answer();
        // The reply is in, its patch is late: back to "p1", whose page is deleted meanwhile.
        const studio = ops.selectProfile(buttonAdded, 'p1');
        edit(studio);
        patchOf(buttonAdded);
        assert.deepEqual(shown(), studio, 'the earlier save\'s patch leaves the profile switch');
        assert.equal(controller.store.get().snapshot!.music?.title, 'a song', 'the rest counts');
        const pageGone = ops.deletePage(studio);
        edit(pageGone);
        await answer();
        patchOf(studio);
        assert.deepEqual(shown(), pageGone, 'the switch\'s patch leaves the deleted page gone');
        await answer();
        patchOf(pageGone);
        assert.deepEqual(shown(), pageGone);
        assert.equal(desktop.count('save_deck_config'), 3);
        controller.dispose();
      });
});

describe('deck wiring', () => {
  test(
      'a change goes into the snapshot at once, clears deckError, and is saved whole', async () => {
        const desktop = new FakeDesktop({save_deck_config: () => null});
        const store = createStore({
          ...initialInterfaceState(0),
          snapshot: {desktopPlatform: 'windows', profiles: [], activeProfileId: ''},
          deckError: 'A deck action failed.',
        });
        const wiring =
            createDeckWiring({store, invoke: desktop.invoke, trackEvent: () => {}, log: () => {}});
        const deck = sampleDeck();
        wiring.actions.applyDeckChange(deck.profiles, deck.activeProfileId);
        const state = store.get();
        assert.equal(state.deckError, null);
        assert.equal(state.snapshot!.profiles, deck.profiles);
        assert.equal(state.snapshot!.desktopPlatform, 'windows');
        await wiring.saves.idle();
        assert.deepEqual(
            desktop.calls,
            [{name: 'save_deck_config', args: {profiles: deck.profiles, activeProfileId: 'p1'}}]);
      });

  test('a refused save sets deckError behind the prefix and keeps the edited deck', async () => {
    const desktop = new FakeDesktop({
      save_deck_config: () => {
        throw new Error('Page columns or button count is outside the supported range');
      },
    });
    const store = createStore({...initialInterfaceState(0), snapshot: {}});
    const wiring =
        createDeckWiring({store, invoke: desktop.invoke, trackEvent: () => {}, log: () => {}});
    const deck = sampleDeck();
    wiring.actions.applyDeckChange(deck.profiles, 'p1');
    await wiring.saves.idle();
    assert.equal(
        store.get().deckError,
        'Deck changes could not be saved: Page columns or button count is outside the supported range');
    assert.equal(store.get().snapshot!.profiles, deck.profiles);
  });

  test(
      'an action test records its usage event only when it succeeds; assets need the endpoint',
      async () => {
        let refuse = false;
        const desktop = new FakeDesktop({
          test_deck_action: () => {
            if (refuse) throw new Error('hotkey has no non-modifier key');
            return null;
          },
        });
        const events = new EventLog();
        const store = createStore(initialInterfaceState(0));
        const wiring = createDeckWiring({
          store,
          invoke: desktop.invoke,
          trackEvent: events.trackEvent,
          log: () => {},
        });
        await wiring.actions.testDeckAction({type: 'media_next'});
        refuse = true;
        await assert.rejects(
            wiring.actions.testDeckAction({type: 'hotkey', keys: ['ctrl']}),
            {message: 'hotkey has no non-modifier key'});
        assert.deepEqual(
            desktop.calls[0], {name: 'test_deck_action', args: {action: {type: 'media_next'}}});
        assert.deepEqual(events.events, [{
                           name: 'tessarix_deck_action',
                           params: {action_type: 'media_next', source: 'desktop_test'}
                         }]);

        assert.equal(wiring.actions.assetUrl('app-icon-x.png'), null);
        store.update({endpoint: LOCAL_ENDPOINT});
        assert.match(
            wiring.actions.assetUrl('app-icon-x.png')!, /\/assets\/app-icon-x\.png\?token=/);
      });
});

describe('deck icon migration', () => {
  const iconed = (id: string, icon?: string): DeckButton =>
      icon === undefined ? buttonOf(id) : {...buttonOf(id), iconAssetId: icon};
  const deckWith = (buttons: DeckButton[]):
      Profile[] => [{id: 'p', name: 'p', activePageId: 'a', pages: [{...pageOf('a'), buttons}]}];
  const icons = (profiles: Profile[]|null) =>
      profiles?.[0]!.pages[0]!.buttons.map((b) => `${b.id}:${b.iconAssetId ?? '-'}`);
  const RENDERED = 'app-icon-custom-play-aabbcc.png';

  test('only the migration\'s icon changes reach the current deck, over untouched icons', () => {
    const started =
        deckWith([iconed('x', 'builtin:play'), iconed('y', 'builtin:mute'), iconed('z')]);
    const migrated = deckWith(
        [iconed('x', RENDERED), iconed('y', 'app-icon-custom-mute-ddeeff.png'), iconed('z')]);
    // Meanwhile the user gave y an icon of their own, deleted z and added w.
    const current = deckWith(
        [iconed('x', 'builtin:play'), iconed('y', 'builtin:star'), iconed('w', 'builtin:play')]);
    assert.deepEqual(
        icons(mergeMigratedIcons(started, migrated, current)),
        [`x:${RENDERED}`, 'y:builtin:star', 'w:builtin:play']);
    assert.equal(mergeMigratedIcons(started, started, current), null);
  });

  test(
      'the wiring runs the migration once, on the first snapshot with a deck, and saves it',
      async () => {
        const desktop = new FakeDesktop({save_deck_config: () => null});
        const store = createStore(initialInterfaceState(0));
        let runs = 0;
        const wiring = createDeckWiring({
          store,
          invoke: desktop.invoke,
          trackEvent: () => {},
          log: () => {},
          migrateDeckIcons: async (profiles) => {
            runs++;
            return profiles.map(
                (profile) => ({
                  ...profile,
                  pages: profile.pages.map(
                      (page) => ({
                        ...page,
                        buttons: page.buttons.map((b) => ({...b, iconAssetId: RENDERED})),
                      })),
                }));
          },
        });
        const stop = wiring.start();
        store.update({snapshot: {devices: []}});
        assert.equal(runs, 0, 'a snapshot without a deck waits');
        store.update(
            {snapshot: {profiles: deckWith([iconed('x', 'builtin:play')]), activeProfileId: 'p'}});
        store.update(
            {snapshot: {profiles: deckWith([iconed('x', 'builtin:play')]), activeProfileId: 'p'}});
        await settle();
        await wiring.saves.idle();
        assert.equal(runs, 1);
        assert.deepEqual(icons(store.get().snapshot!.profiles!), [`x:${RENDERED}`]);
        assert.equal(desktop.count('save_deck_config'), 1);
        stop();
      });
});
