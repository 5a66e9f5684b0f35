// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { ageText, fileCountText } from './ageText';

const now = Date.UTC(2026, 11, 16, 12, 0, 0);

describe('ageText', () => {
  it.each([
    [0, 'just now'],
    [59.9, 'just now'],
    [60, '1m ago'],
    [89, '1m ago'],
    [90, '2m ago'],
    [59.5 * 60, '60m ago'],
    [59.4 * 60, '59m ago'],
    [89.9 * 60, '1h ago'],
    [90 * 60, '2h ago'],
    [23.5 * 3600, '24h ago'],
    [24 * 3600, '1d ago'],
    [29.4 * 86400, '29d ago'],
    [29.5 * 86400, new Date(now - 29.5 * 86400 * 1000).toLocaleDateString()],
    [400 * 86400, new Date(now - 400 * 86400 * 1000).toLocaleDateString()],
  ])('%s seconds ago reads %s', (seconds, text) => {
    expect(ageText(now - seconds * 1000, now)).toBe(text);
  });
});

describe('fileCountText', () => {
  it.each([
    [0, '0 files'],
    [1, '1 file'],
    [2, '2 files'],
  ])('%i', (n, text) => expect(fileCountText(n)).toBe(text));
});
