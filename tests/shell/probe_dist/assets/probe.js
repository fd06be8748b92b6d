// Asks the window for what its module commands answer, through the same message handler that
// the interface uses, and hands every reply to the test program's "probe_report" command.
const shell = window.webkit.messageHandlers.tessarix;
const call = (cmd, args = {}) => shell.postMessage({cmd, args});

const calls = [
  ['plugin:app|version'],
  ['plugin:app|name'],
  ['plugin:window|title'],
  ['plugin:window|theme'],
  ['plugin:window|scale_factor'],
  ['plugin:window|inner_size'],
  ['plugin:window|outer_size'],
  ['plugin:window|inner_position'],
  ['plugin:window|is_maximized'],
  ['plugin:window|is_visible'],
  ['plugin:window|get_all_windows'],
  ['plugin:window|available_monitors'],
  ['plugin:window|primary_monitor'],
  ['plugin:window|current_monitor'],
  ['plugin:window|cursor_position'],
  ['plugin:window|monitor_from_point', {x: 1, y: 1}],
  ['plugin:webview|webview_size'],
  ['plugin:window|inner_size', {label: 'elsewhere'}],
  ['plugin:window|set_title', {value: 'changed'}],
  ['plugin:window|close'],
  ['plugin:menu|set_as_help_menu_for_nsapp', {rid: 1}],
  ['no_such_program_command'],
];

async function eventRoundTrip() {
  const delivered = new Promise((resolve) => {
    window.__tessarixEvent = (handler, payload) => resolve({handler, payload});
  });
  const listened = await call('plugin:event|listen', {event: 'probe', handler: 41});
  const emitted = await call('plugin:event|emit', {event: 'probe', payload: {n: 7}});
  // A refused or failed emit delivers nothing: nothing to wait for.
  if (!emitted || 'error' in emitted) return {listened, emitted};
  return {listened, emitted, delivered: await delivered};
}

// A menu bar above the view: the view moves down and shrinks by the bar's height.
async function menuBar() {
  const open = await call('plugin:menu|new', {kind: 'MenuItem', options: {text: 'Open'}});
  const file = await call('plugin:menu|new',
                          {kind: 'Submenu', options: {text: 'File', items: [open.ok.rid]}});
  const bar = await call('plugin:menu|new', {kind: 'Menu', options: {items: [file.ok.rid]}});
  // The bar takes its place at the next layout, which resizes the page.
  const resized = new Promise((resolve) => window.addEventListener('resize', resolve, {once: true}));
  const set = await call('plugin:menu|set_as_window_menu', {rid: bar.ok.rid});
  if (!('error' in set)) await resized;
  return {
    set,
    position: await call('plugin:webview|webview_position'),
    size: await call('plugin:webview|webview_size'),
    inner: await call('plugin:window|inner_size'),
  };
}

// A pop-up menu whose item the test clicks; the choice comes back to the item's listener.
async function popupMenu() {
  const chosen = new Promise((resolve) => {
    window.__tessarixEvent = (handler, payload) => resolve({handler, payload});
  });
  const pick = await call('plugin:menu|new',
                          {kind: 'MenuItem', options: {id: 'pick', text: 'Pick me'}, handler: 77});
  const menu = await call('plugin:menu|new', {kind: 'Menu', options: {items: [pick.ok.rid]}});
  const shown = await call('plugin:menu|popup', {rid: menu.ok.rid, at: {x: 200, y: 150}});
  await call('probe_report', {stage: 'popup', shown});
  if ('error' in shown) return;
  await call('probe_report', {stage: 'chosen', chosen: await chosen});
}

// A tray icon with a picture of its own: the desktop's tray is asked to dock it.
async function trayIcon() {
  const red = Array.from({length: 16 * 16}, () => [220, 40, 40, 255]).flat();
  const picture = await call('plugin:image|new', {rgba: red, width: 16, height: 16});
  const made = await call('plugin:tray|new',
                          {options: {id: 'probe-tray', icon: picture.ok, tooltip: 'Probe'}});
  await call('probe_report', {stage: 'tray', made});
}

async function main() {
  const results = {};
  for (const [cmd, args] of calls) {
    const key = args && args.label ? cmd + '@' + args.label : cmd;
    results[key] = await call(cmd, args);
  }
  results.events = await eventRoundTrip();
  await call('probe_report', {results});
  await call('probe_report', {stage: 'bar', bar: await menuBar()});
  await popupMenu();
  await trayIcon();
}

main().catch((reason) => call('probe_report', {failure: String(reason)}));
