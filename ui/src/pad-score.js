// Spatial choice of the next control for a focus move by (dx, dy).

function centre(rect) {
  return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
}

// `rects` holds one rectangle per candidate (null to skip one, such as the
// focused element itself). Returns the index of the pick, or -1.
export function bestTarget(fromRect, rects, dx, dy) {
  const from = centre(fromRect);
  let best = -1;
  let bestScore = Infinity;
  rects.forEach((rect, index) => {
    if (!rect) return;
    const c = centre(rect);
    const ox = c.x - from.x;
    const oy = c.y - from.y;
    const along = dx !== 0 ? ox * dx : oy * dy;
    const across = dx !== 0 ? Math.abs(oy) : Math.abs(ox);
    if (along <= 4) return;
    const score = along + 2.5 * across;
    if (score < bestScore) {
      best = index;
      bestScore = score;
    }
  });
  return best;
}
