// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { entity, rel } from './schemaFixtures';
import { autoLayoutSchema } from './schemaLayout';

const at = (list: ReturnType<typeof autoLayoutSchema>) =>
  Object.fromEntries(list.map((e) => [e.name, [e.position.x, e.position.y]]));

describe('autoLayoutSchema', () => {
  it('puts the best-connected member of a group first and other groups in further columns', () => {
    const [a, b, c, d] = ['A', 'B', 'C', 'D'].map((n) => entity(n));
    expect(at(autoLayoutSchema([a, b, c, d], [rel(a, b), rel(b, c)]))).toEqual({
      B: [80, 140],
      A: [80, 340],
      C: [80, 540],
      D: [400, 140],
    });
  });

  it('starts a new band after four columns, below the tallest group', () => {
    const list = ['A', 'B', 'C', 'D', 'E'].map((n) => entity(n));
    expect(at(autoLayoutSchema(list, []))).toEqual({
      A: [80, 140],
      B: [400, 140],
      C: [720, 140],
      D: [1040, 140],
      E: [80, 540],
    });
  });

  it('sorts larger groups first, ties by name, counts parallel links once and keeps array order', () => {
    const [z, y, x, w] = ['z', 'y', 'x', 'w'].map((n) => entity(n));
    const out = autoLayoutSchema([w, z, y, x], [rel(z, y), rel(y, z), rel(z, y, 'many_to_many'), rel(x, x)]);
    expect(out.map((e) => e.name)).toEqual(['w', 'z', 'y', 'x']);
    expect(at(out)).toEqual({ y: [80, 140], z: [80, 340], w: [400, 140], x: [720, 140] });
  });

  it('returns an empty list unchanged and skips malformed elements', () => {
    expect(autoLayoutSchema([], [])).toEqual([]);
    expect(
      autoLayoutSchema([null, entity('A')] as never, [null, rel('A', 'gone')] as never).map((e) => e.name),
    ).toEqual(['A']);
  });
});
