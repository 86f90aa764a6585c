// The shell's words that need no page: the alarm count in the title, the
// highest severity, and the offset the zone label names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { countedTitle, topSeverity } from '../src/shell/annunciator.js';
import { setServerZone, serverOffsetMinutes, offsetText, zoneLabel } from '../src/shell/zone.js';

test('the title carries the count of active alarms once', () => {
  const cases = [
    ['点表 · Orvanta', 3, '(3) 点表 · Orvanta'],
    ['(3) 点表 · Orvanta', 1, '(1) 点表 · Orvanta'],
    ['(3) 点表 · Orvanta', 0, '点表 · Orvanta'],
    ['Orvanta', 0, 'Orvanta'],
    ['(2024) 年报 · Orvanta', 0, '年报 · Orvanta'],
  ];
  for (const [base, n, want] of cases) assert.equal(countedTitle(base, n), want, `${base} ${n}`);
});

test('the badge takes the highest severity present', () => {
  const of = (...words) => words.map((severity) => ({ severity }));
  assert.equal(topSeverity(of()), null);
  assert.equal(topSeverity(of('low', 'medium')), 'medium');
  assert.equal(topSeverity(of('low', 'critical', 'high')), 'critical');
});

test('the zone label names the server\'s offset', () => {
  assert.equal(zoneLabel(), '', 'nothing before the server named its zone');
  const winter = Date.UTC(2026, 0, 15, 12);
  const summer = Date.UTC(2026, 6, 15, 12);
  const cases = [
    ['Asia/Shanghai', winter, 480, '服务器时间 UTC+08:00'],
    ['UTC', winter, 0, '服务器时间 UTC'],
    ['+05:30', winter, 330, '服务器时间 UTC+05:30'],
    ['-03:00', winter, -180, '服务器时间 UTC-03:00'],
    ['Europe/Berlin', winter, 60, '服务器时间 UTC+01:00'],
    ['Europe/Berlin', summer, 120, '服务器时间 UTC+02:00'],
    ['America/St_Johns', winter, -210, '服务器时间 UTC-03:30'],
  ];
  for (const [zone, at, minutes, label] of cases) {
    setServerZone(zone);
    assert.equal(serverOffsetMinutes(at), minutes, zone);
    assert.equal(zoneLabel(at), label, zone);
  }
  setServerZone('No/Such_Zone');
  assert.equal(serverOffsetMinutes(winter), -210, 'a zone the browser cannot read leaves the last one');
  assert.equal(offsetText(0), 'UTC');
});
