// How big a drawing may be and what it can show at that size. The layout's
// stage (1508 × 652 in layout units) is scaled to the room the page leaves,
// keeping its ratio; a label never renders below MIN_LABEL_PX, so where the
// drawing is small its labels grow in layout units and the drawing shows less
// (fewer values per unit, values without their label, no pipe captions).
export const MIN_LABEL_PX = 11;

// The scale that fits a stage of `stage.width` × `stage.height` into
// `width` × `height` pixels.
export function fitScale(stage, width, height) {
  const s = Math.min(width / stage.width, height / stage.height);
  return Number.isFinite(s) && s > 0 ? s : 1;
}

// Text sizes in layout units at `scale`: `size(base)` is the base size of a
// label or the smallest size that still renders at MIN_LABEL_PX.
export function textSizes(scale) {
  // A hair above the limit, so that rounding never renders 10.99 px.
  const least = (MIN_LABEL_PX + 0.05) / scale;
  return {
    least,
    size: (base) => Math.max(base, least),
    // Captions of pipes, terminals and groups go when they would have to
    // grow to more than twice their size.
    captions: least <= 22,
  };
}

// A rough width of `text` at font size `f`: CJK characters are square,
// others about 0.6 of the size. Used to decide what fits, never to draw.
export function textWidth(text, f) {
  let w = 0;
  for (const ch of String(text ?? '')) w += ch.codePointAt(0) >= 0x2e80 ? f : 0.6 * f;
  return w;
}
