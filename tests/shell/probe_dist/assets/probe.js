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
  ['plugin:tray|new'],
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

async function main() {
  const results = {};
  for (const [cmd, args] of calls) {
    const key = args && args.label ? cmd + '@' + args.label : cmd;
    results[key] = await call(cmd, args);
  }
  results.events = await eventRoundTrip();
  await call('probe_report', {results});
}

main().catch((reason) => call('probe_report', {failure: String(reason)}));
