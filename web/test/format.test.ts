// The shared display formatters and the platform guess of page start.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {detectDesktopPlatform, formatLastSeen, formatNetworkRate, formatPercent, formatTemperature, platformShortName,} from '../src/format';

describe('display formatters', () => {
  test('percent and temperature round to whole numbers and show "--" without a value', () => {
    const cases: Array<[number | null | undefined, string, string]> = [
      [12.5, '13%', '13°'],
      [12.4, '12%', '12°'],
      [0, '0%', '0°'],
      [99.6, '100%', '100°'],
      [null, '--', '--'],
      [undefined, '--', '--'],
    ];
    for (const [value, percent, temperature] of cases) {
      assert.equal(formatPercent(value), percent, `percent of ${value}`);
      assert.equal(formatTemperature(value), temperature, `temperature of ${value}`);
    }
  });

  test('network rate switches units at one and ten million bytes per second', () => {
    const cases: Array<[number | null, number | null, string]> = [
      [999_999, 0, '1000K/s'],
      [600_000, 400_000, '1.0M/s'],
      [9_999_999, 0, '10.0M/s'],
      [12_345_678, 0, '12M/s'],
      [1_234, 0, '1K/s'],
      [0, 0, '0K/s'],
      [null, 10, '--'],
      [10, null, '--'],
    ];
    for (const [received, sent, text] of cases) {
      assert.equal(formatNetworkRate(received, sent), text, `${received} + ${sent}`);
    }
  });

  test('last seen counts minutes and hours, then shows a date', () => {
    const now = Date.parse('2026-12-16T12:00:00.000Z');
    const ago = (ms: number) => new Date(now - ms).toISOString();
    const cases: Array<[string | undefined, string]> = [
      [undefined, 'never connected'],
      [ago(-120_000), 'online now'],
      [ago(59_999), 'online now'],
      [ago(60_000), '1m ago'],
      [ago(3_599_999), '59m ago'],
      [ago(3_600_000), '1h ago'],
      [ago(86_399_999), '23h ago'],
    ];
    for (const [time, text] of cases)
      assert.equal(formatLastSeen(time, now), text, `seen at ${time}`);
    const dayAgo = ago(86_400_000);
    assert.equal(formatLastSeen(dayAgo, now), new Date(dayAgo).toLocaleDateString());
  });

  test('platform short names', () => {
    const cases: Array<[string | undefined, string]> = [
      ['macos', 'MAC'],
      ['windows', 'PC'],
      ['linux', 'LINUX'],
      ['ios', 'SERVER'],
      [undefined, 'SERVER'],
    ];
    for (const [platform, name] of cases) assert.equal(platformShortName(platform), name);
  });

  test('desktop platform: explicit value, then "Win" in any case, then "Linux", else macos', () => {
    const cases: Array<[Parameters<typeof detectDesktopPlatform>, string]> = [
      [['linux', {userAgent: 'Windows NT 10.0'}], 'linux'],
      [[undefined, {userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)'}], 'windows'],
      [[undefined, {userAgent: 'Mozilla/5.0', platform: 'WIN32'}], 'windows'],
      [[undefined, {userAgent: 'Mozilla/5.0 (X11; Linux x86_64)'}], 'linux'],
      [[undefined, {userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)'}], 'macos'],
      [[undefined, {}], 'macos'],
    ];
    for (const [args, platform] of cases)
      assert.equal(detectDesktopPlatform(...args), platform, JSON.stringify(args));
  });
});
