// Work the first view does not need waits until that view is on screen: the frame after the first
// render is painted, then the next turn of the event loop.
export function afterFirstPaint(work: () => void): () => void {
  let timer = 0;
  const frame = requestAnimationFrame(() => {
    timer = window.setTimeout(work, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
