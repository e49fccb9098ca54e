// The page's own tooltips: the text of an element's data-tooltip shows in one bubble beside it
// while the pointer rests on it. The web view's native tooltips (from title attributes) wrapped
// Chinese text after a character or two and kept the text they opened with; this bubble is laid
// out by the page and follows the attribute while it shows, so a button that changes its action
// (play and pause, entering and leaving full screen) is never described by its old one.
import './tooltips.css';

const ANCHOR = '[data-tooltip]';
const SHOW_DELAY_MS = 450;
const GAP = 8;
const MARGIN = 8;

interface Size {
  width: number;
  height: number;
}
interface Box extends Size {
  left: number;
  top: number;
}

/** Below the element when the bubble fits there, else above; centred on it and kept inside the view. */
export function placeTooltip(anchor: Box, bubble: Size, view: Size): { left: number; top: number } {
  const below = anchor.top + anchor.height + GAP;
  const top =
    below + bubble.height + MARGIN <= view.height ? below : Math.max(MARGIN, anchor.top - GAP - bubble.height);
  const centred = anchor.left + anchor.width / 2 - bubble.width / 2;
  const left = Math.max(MARGIN, Math.min(centred, view.width - MARGIN - bubble.width));
  return { left: Math.round(left), top: Math.round(top) };
}

const visible = (element: Element) =>
  element.isConnected &&
  (element.checkVisibility?.({ opacityProperty: true, visibilityProperty: true, checkOpacity: true }) ?? true);

let installed = false;

export function installPageTooltips(): void {
  if (installed) return;
  installed = true;
  const bubble = document.createElement('div');
  bubble.className = 'page-tooltip';
  bubble.setAttribute('role', 'tooltip');
  bubble.hidden = true;
  document.body.append(bubble);

  let anchor: Element | null = null;
  let timer: number | undefined;
  // While the bubble shows, any change of the page may change its text, hide its element or move it.
  const watch = new MutationObserver((records) => {
    if (records.some((record) => !bubble.contains(record.target))) refresh();
  });
  const refresh = () => {
    const text = anchor?.getAttribute('data-tooltip')?.trim() ?? '';
    if (!anchor || !text || !visible(anchor)) {
      bubble.hidden = true;
      return;
    }
    if (bubble.textContent !== text) bubble.textContent = text;
    bubble.hidden = false;
    const place = placeTooltip(
      anchor.getBoundingClientRect(),
      { width: bubble.offsetWidth, height: bubble.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
    );
    bubble.style.left = `${place.left}px`;
    bubble.style.top = `${place.top}px`;
  };
  const close = () => {
    window.clearTimeout(timer);
    timer = undefined;
    watch.disconnect();
    bubble.hidden = true;
  };
  const arm = () => {
    close();
    timer = window.setTimeout(() => {
      timer = undefined;
      watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      refresh();
    }, SHOW_DELAY_MS);
  };
  const leave = () => {
    close();
    anchor = null;
  };

  document.addEventListener('pointerover', (event) => {
    const next = event.target instanceof Element ? event.target.closest(ANCHOR) : null;
    if (next === anchor) return;
    anchor = next;
    if (next) arm();
    else close();
  });
  // A press hides the bubble, as a native tooltip does; it comes back when the pointer moves on
  // over the same element, with the text the press may have changed.
  document.addEventListener('pointerdown', close);
  document.addEventListener('pointermove', () => {
    if (anchor && bubble.hidden && timer === undefined) arm();
  });
  document.addEventListener('pointerout', (event) => {
    if (!event.relatedTarget) leave();
  });
  document.addEventListener('scroll', leave, true);
  document.addEventListener('keydown', leave);
  window.addEventListener('blur', leave);
}
