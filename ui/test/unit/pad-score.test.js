import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { bestTarget } from '../../src/pad-score.js';

const box = (left, top, width = 20, height = 20) => ({ left, top, width, height });

describe('bestTarget', () => {
  const from = box(100, 100);
  const cases = [
    ['right picks the same line over a closer one below', [box(200, 100), box(130, 140)], 1, 0, 0],
    ['nothing ahead gives none', [box(50, 100), box(100, 300)], 1, 0, -1],
    ['4 px ahead is never picked', [box(104, 100), box(300, 100)], 1, 0, 1],
    ['5 px ahead may be picked', [box(105, 100), box(300, 100)], 1, 0, 0],
    ['left', [box(200, 100), box(20, 110)], -1, 0, 1],
    ['down weighs sideways offset 2.5 times', [box(100, 200), box(150, 140)], 0, 1, 0],
    ['up', [box(100, 10), box(100, 200)], 0, -1, 0],
    ['equal scores keep the earlier', [box(100, 150), box(100, 150)], 0, 1, 0],
    ['skipped entries are ignored', [null, box(100, 150)], 0, 1, 1],
  ];
  for (const [name, rects, dx, dy, pick] of cases) {
    it(name, () => assert.equal(bestTarget(from, rects, dx, dy), pick));
  }
});
