// The Computers screen's logic: the pairing form's field rules and hint, the texts of the rows,
// the load and the poll with the replacement rule, saves, pause and resume, reset and cursor
// sharing, against a scripted desktop.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import type {ComputerLayout, ComputerPlacement, LinkedComputer, NearbyComputer} from '../src/computers/computerRecords';
import {ComputersModel, HINT_ADDRESS, HINT_CODE, HINT_COMPARE, HINT_FULL, HINT_PIN, HINT_SELECT, initialComputersState, linkDetail, nearbyEmptyText, newNearby, NONE_FOUND_TEXT, pairingHint, pinField, POLL_MS, replaced, RESET_NOTICE, SEARCHING_TEXT, securityCodeField, sharingStateText, type ComputersState} from '../src/computers/computersModel';
import {EventLog, fail, FakeDesktop, FakeTimers, settle} from './fakes';

const FINGERPRINT = 'ab12cd34ef56'.padEnd(64, '0');

function link(id: string, extra: Partial<LinkedComputer> = {}): LinkedComputer {
  return {id, name: `${id} PC`, address: '192.168.1.30', fingerprint: FINGERPRINT, ...extra};
}

function placement(id: string, extra: Partial<ComputerPlacement> = {}): ComputerPlacement {
  return {id, name: `${id} PC`, x: 1, y: 0, width: 1, height: 1, enabled: true, ...extra};
}

const stateWith = (change: Partial<ComputersState>): ComputersState =>
    ({...initialComputersState(), ...change});

describe('pairing form', () => {
  const nearby = {selectedNearbyId: 'n1', address: '10.0.0.2', securityCode: 'AB12CD34EF56'};
  const cases: Array<[string, Partial<ComputersState>, string | null]> = [
    [
      'five links, even with everything filled in', {
        links: ['a', 'b', 'c', 'd', 'e'].map((id) => link(id)),
        ...nearby,
        codesMatch: true,
        pin: '123456'
      },
      HINT_FULL
    ],
    ['nothing picked', {}, HINT_SELECT],
    ['manual without address', {manualMode: true, address: '  '}, HINT_ADDRESS],
    [
      'manual with a short code', {manualMode: true, address: '10.0.0.2', securityCode: 'AB12'},
      HINT_CODE
    ],
    ['picked, codes not compared', {...nearby, pin: '123456'}, HINT_COMPARE],
    ['picked and compared, short PIN', {...nearby, codesMatch: true, pin: '12345'}, HINT_PIN],
    ['picked and compared', {...nearby, codesMatch: true, pin: '123456'}, null],
    [
      'manual needs no tick',
      {manualMode: true, address: '10.0.0.2', securityCode: 'AB12CD34EF56', pin: '123456'}, null
    ],
  ];
  for (const [name, change, hint] of cases) {
    test(`hint: ${name}`, () => assert.equal(pairingHint(stateWith(change)), hint));
  }

  test('field rules', () => {
    assert.equal(pinField('12a 3-4567'), '123456');
    assert.equal(securityCodeField('ab12 cd-34 ef56 78'), 'AB12CD34EF56');
    assert.equal(securityCodeField('xyz g12'), '12');
  });

  test('picking a nearby computer and switching mode', () => {
    const model = new ComputersModel({invoke: fail, timers: new FakeTimers(), log: () => {}});
    model.setPin('654321');
    const found:
        NearbyComputer = {id: 'n1', name: 'Den', address: '10.0.0.9', fingerprint: FINGERPRINT};
    model.pickNearby(found);
    assert.deepEqual(
        [
          model.state.selectedNearbyId, model.state.address, model.state.securityCode,
          model.state.pin
        ],
        ['n1', '10.0.0.9', 'ab12cd34ef56', '']);
    model.setCodesMatch(true);
    model.setPin('111222');
    model.setManualMode(true);
    assert.deepEqual(
        [
          model.state.selectedNearbyId, model.state.codesMatch, model.state.address,
          model.state.securityCode, model.state.pin
        ],
        [null, false, '', '', '111222']);
  });

  test('nearby list leaves out linked computers', () => {
    const found = [
      {id: 'a', name: 'A', address: '10.0.0.2', fingerprint: ''},
      {id: 'n', name: 'N', address: '10.0.0.3', fingerprint: ''},
    ];
    assert.deepEqual(
        newNearby(stateWith({nearby: found, links: [link('a')]})).map((c) => c.id), ['n']);
    assert.equal(
        nearbyEmptyText(stateWith({nearby: found.slice(0, 1), links: [link('a')]})),
        NONE_FOUND_TEXT);
    assert.equal(nearbyEmptyText(stateWith({nearby: [], searching: true})), SEARCHING_TEXT);
    assert.equal(nearbyEmptyText(stateWith({nearby: null, searching: true})), null);
  });
});

describe('texts', () => {
  test('sharing state', () => {
    assert.equal(
        sharingStateText({enabled: true, activeComputerId: 'b'}), 'Controlling a linked computer');
    assert.equal(sharingStateText({enabled: true, activeComputerId: null}), 'Cursor sharing on');
    assert.equal(sharingStateText({enabled: false, activeComputerId: 'b'}), 'Cursor sharing off');
  });

  test('row detail', () => {
    const state = stateWith({
      links: [
        link('a'), link('b'),
        link('c', {address: 'Shared through a linked computer', fingerprint: ''})
      ],
      layout: {computers: [placement('a'), placement('c', {enabled: false})]},
      connections: {a: true, c: false},
    });
    assert.equal(linkDetail(state, state.links[0]!), '192.168.1.30 · Online · Sharing ready');
    assert.equal(
        linkDetail(state, state.links[1]!), '192.168.1.30 · Offline · Arrangement unavailable');
    assert.equal(
        linkDetail(state, state.links[2]!),
        'Shared through a linked computer · Offline · Sharing paused');
  });

  test('replacement rule keeps an equal record', () => {
    const held = {computers: [placement('a')]};
    assert.equal(replaced(held, JSON.parse(JSON.stringify(held))), held);
    const moved = {computers: [placement('a', {y: 0.5})]};
    assert.equal(replaced(held, moved), moved);
  });
});

// A desktop with one linked computer "b" to the right of this one.
function scriptedDesktop(): {desktop: FakeDesktop; stored: {layout: ComputerLayout}} {
  const stored = {layout: {computers: [placement('b')]} as ComputerLayout};
  const desktop = new FakeDesktop({
    computer_links: () => [link('b')],
    computer_layout: () => stored.layout,
    computer_connection_status: () => ({b: true}),
    computer_capture_status: () =>
        ({enabled: false, activeComputerId: null, inputReady: true, starting: false, error: null}),
    computer_display_topologies: () =>
        ({local: {width: 1920, height: 1080, monitors: []}, peers: {}}),
    discover_nearby_computers: () => [],
    save_computer_layout: (args) => {
      stored.layout = args['next'] as ComputerLayout;
      return stored.layout;
    },
  });
  return {desktop, stored};
}

function openModel(desktop: FakeDesktop, timers = new FakeTimers()):
    {model: ComputersModel; timers: FakeTimers; log: EventLog} {
  const log = new EventLog();
  const model = new ComputersModel({invoke: desktop.invoke, timers, log: log.log});
  model.open();
  return {model, timers, log};
}

describe('screen actions', () => {
  test('opening loads, discovers and polls every 2 s until closed', async () => {
    const {desktop} = scriptedDesktop();
    const {model, timers} = openModel(desktop);
    await settle();
    assert.deepEqual(model.state.links, [link('b')]);
    assert.equal(model.state.statusLoaded, true);
    assert.deepEqual(model.state.nearby, []);
    assert.equal(desktop.count('computer_connection_status'), 1);
    const layout = model.state.layout;
    let redraws = 0;
    model.subscribe(() => redraws++);
    await timers.advance(POLL_MS * 3);
    assert.equal(desktop.count('computer_connection_status'), 4);
    // Unchanged replies keep the held objects: nothing to redraw.
    assert.equal(model.state.layout, layout);
    assert.equal(redraws, 0);
    model.close();
    await timers.advance(POLL_MS * 3);
    assert.equal(desktop.count('computer_connection_status'), 4);
  });

  test('a failed first load and a failed discovery show their texts', async () => {
    const {desktop} = scriptedDesktop();
    desktop.handlers['computer_links'] = () => fail('computer-links.json is unreadable');
    desktop.handlers['discover_nearby_computers'] = () => fail('no mDNS here');
    const {model} = openModel(desktop);
    await settle();
    assert.deepEqual(model.state.nearby, []);
    assert.ok(['computer-links.json is unreadable', 'no mDNS here'].includes(model.state.error!));
    assert.equal(model.state.searching, false);
  });

  test('a save replaces the layout; a second save while one runs is ignored', async () => {
    const {desktop, stored} = scriptedDesktop();
    const {model} = openModel(desktop);
    await settle();
    const next = {computers: [placement('b', {x: 0, y: 1})]};
    const first = model.saveLayout(next);
    void model.saveLayout({computers: [placement('b', {x: -1})]});
    await first;
    assert.equal(desktop.count('save_computer_layout'), 1);
    assert.deepEqual(model.state.layout, next);
    assert.deepEqual(stored.layout, next);
  });

  test('a layout polled during a save never overwrites it', async () => {
    const {desktop} = scriptedDesktop();
    const {model, timers} = openModel(desktop);
    await settle();
    let finish: (layout: ComputerLayout) => void = () => {};
    desktop.handlers['save_computer_layout'] = () =>
        new Promise<ComputerLayout>((resolve) => (finish = resolve));
    const next = {computers: [placement('b', {x: 0, y: 1})]};
    const saving = model.saveLayout(next);
    await timers.advance(POLL_MS);
    assert.deepEqual(model.state.layout, {computers: [placement('b')]});
    finish(next);
    await saving;
    assert.deepEqual(model.state.layout, next);
  });

  test('a refused save shows the desktop\'s text and reloads its arrangement', async () => {
    const {desktop} = scriptedDesktop();
    const {model} = openModel(desktop);
    await settle();
    desktop.handlers['save_computer_layout'] = () =>
        fail('The layout contains an unpaired computer');
    desktop.handlers['computer_layout'] = () => ({computers: []});
    await model.saveLayout({computers: [placement('b', {x: -1})]});
    assert.equal(model.state.error, 'The layout contains an unpaired computer');
    assert.deepEqual(model.state.layout, {computers: []});
    assert.equal(model.state.saveInFlight, false);
  });

  test('pause and resume report per row, offline or failing', async () => {
    const {desktop} = scriptedDesktop();
    const {model} = openModel(desktop);
    await settle();
    await model.togglePause('b');
    assert.equal(model.state.layout.computers[0]!.enabled, false);
    assert.deepEqual(
        model.state.rowNotice, {id: 'b', message: 'Sharing paused with b PC.', error: false});
    desktop.handlers['computer_connection_status'] = () => ({b: false});
    model.poll();
    await settle();
    await model.togglePause('b');
    assert.deepEqual(model.state.rowNotice, {
      id: 'b',
      message: 'Sharing will resume when b PC reconnects. Saved on this computer.',
      error: false
    });
    desktop.handlers['save_computer_layout'] = () => fail('disk full');
    await model.togglePause('b');
    assert.deepEqual(
        model.state.rowNotice,
        {id: 'b', message: 'Could not pause sharing: disk full', error: true});
    assert.equal(model.state.busy, false);
    assert.equal(model.state.pausingId, null);
  });

  test('pairing sends trimmed fields, clears the form and reloads', async () => {
    const {desktop} = scriptedDesktop();
    desktop.handlers['pair_computer'] = () => link('c');
    const {model} = openModel(desktop);
    await settle();
    model.setManualMode(true);
    model.setAddress(' 10.0.0.7 ');
    model.setSecurityCode('ab12cd34ef56');
    model.setPin('123456');
    desktop.handlers['computer_links'] = () => [link('b'), link('c')];
    await model.submitPairing();
    assert.deepEqual(
        desktop.calls.find((call) => call.name === 'pair_computer')?.args,
        {address: '10.0.0.7', pin: '123456', securityCode: 'AB12CD34EF56'});
    assert.deepEqual(
        [model.state.address, model.state.pin, model.state.securityCode], ['', '', '']);
    assert.equal(model.state.links.length, 2);
    desktop.handlers['pair_computer'] = () => fail('The code was rejected or expired');
    model.setAddress('10.0.0.8');
    model.setSecurityCode('ab12cd34ef56');
    model.setPin('000000');
    await model.submitPairing();
    assert.equal(model.state.error, 'The code was rejected or expired');
    assert.equal(model.state.busy, false);
  });

  test('a reset empties the screen at once and searches again', async () => {
    const {desktop} = scriptedDesktop();
    desktop.handlers['reset_computer_pairings'] = () => null;
    const {model} = openModel(desktop);
    await settle();
    model.openResetConfirm();
    const searches = desktop.count('discover_nearby_computers');
    await model.reset();
    const state = model.state;
    assert.deepEqual([state.links, state.layout, state.connections], [[], {computers: []}, {}]);
    assert.deepEqual(
        state.topologies, {local: {width: 1920, height: 1080, monitors: []}, peers: {}});
    assert.equal(state.resetNotice, RESET_NOTICE);
    assert.equal(state.resetConfirmOpen, false);
    assert.equal(state.viewResets, 1);
    assert.equal(desktop.count('discover_nearby_computers'), searches + 1);

    desktop.handlers['reset_computer_pairings'] = () => fail('configuration directory unavailable');
    desktop.handlers['computer_capture_status'] = () => fail('gone');
    await model.reset();
    assert.equal(model.state.error, 'configuration directory unavailable');
    assert.deepEqual(model.state.capture, {enabled: false, activeComputerId: null});
    assert.equal(model.state.busy, false);
  });

  test('cursor sharing switches by the held status', async () => {
    const {desktop} = scriptedDesktop();
    desktop.handlers['start_computer_capture'] = () => ({enabled: true, activeComputerId: null});
    desktop.handlers['stop_computer_capture'] = () => fail('Windows input monitor did not start');
    const {model} = openModel(desktop);
    await settle();
    await model.toggleCapture();
    assert.equal(model.state.capture.enabled, true);
    await model.toggleCapture();
    assert.equal(model.state.error, 'Windows input monitor did not start');
    assert.deepEqual(
        desktop.names().filter((n) => n.endsWith('_computer_capture')),
        ['start_computer_capture', 'stop_computer_capture']);
  });
});
