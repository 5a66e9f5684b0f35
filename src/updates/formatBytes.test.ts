// @vitest-environment node
import { expect, it } from 'vitest';
import { formatBytes } from './formatBytes';

it.each<[number, string]>([
  [0, '0 B'],
  [1, '1 B'],
  [1023, '1023 B'],
  [1024, '1 KB'],
  [1536, '2 KB'],
  [1535, '1 KB'],
  [1024 * 1024 - 1, '1024 KB'],
  [1024 * 1024, '1.0 MB'],
  [1572864, '1.5 MB'],
  [3145728, '3.0 MB'],
  [5242880, '5.0 MB'],
  [104857600, '100.0 MB'],
])('%i bytes read %s', (bytes, text) => {
  expect(formatBytes(bytes)).toBe(text);
});
