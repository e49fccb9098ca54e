// Document-wide input rules for the life of the page: page text is not selectable, copyable or
// draggable outside editable fields; the web view's own context menu only opens where the page
// shows its own; Escape closes the top-most overlay; a drag from a dialog onto its backdrop does
// not close the dialog.
const EDITABLE = 'input, textarea, select, [contenteditable="true"]';
const OWN_CONTEXT_MENU = '[data-context-menu]';
// Rows the page itself lets the user drag (the featured-track order).
const OWN_DRAGGABLE = '[draggable="true"]';
export const OVERLAY =
  '.modal-backdrop, .modal-layer, .music-modal-backdrop, .cloud-modal-backdrop, .player-shortcut-layer, .subtitle-search-layer';

const inside = (target: EventTarget | null, selector: string) =>
  target instanceof Element && target.closest(selector) !== null;

function stop(event: Event): void {
  event.preventDefault();
  event.stopPropagation();
}

function topOverlay(): HTMLElement | null {
  const overlays = Array.from(document.querySelectorAll<HTMLElement>(OVERLAY)).filter(
    (element) => element.getClientRects().length > 0,
  );
  return overlays.at(-1) ?? null;
}

function closeOverlay(overlay: HTMLElement): void {
  const button = Array.from(overlay.querySelectorAll<HTMLButtonElement>('button[aria-label]')).find((candidate) => {
    const label = candidate.getAttribute('aria-label') ?? '';
    return !candidate.disabled && (label.startsWith('关闭') || label.startsWith('取消'));
  });
  if (button) {
    button.click();
    return;
  }
  const type = overlay.matches('.modal-layer') ? 'mousedown' : 'click';
  overlay.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true }));
}

let installed = false;

export function installDocumentRules(): void {
  if (installed) return;
  installed = true;
  for (const type of ['selectstart', 'copy', 'cut', 'dragstart']) {
    document.addEventListener(type, (event) => {
      if (inside(event.target, EDITABLE)) return;
      if (type === 'dragstart' && inside(event.target, OWN_DRAGGABLE)) return;
      event.preventDefault();
    });
  }
  document.addEventListener('contextmenu', (event) => {
    if (!inside(event.target, OWN_CONTEXT_MENU)) event.preventDefault();
  });
  document.addEventListener('keydown', (event) => {
    if (!(event.metaKey || event.ctrlKey)) return;
    if (!['a', 'c', 'x'].includes(event.key.toLowerCase())) return;
    if (!inside(event.target, EDITABLE)) event.preventDefault();
  });
  document.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
      const overlay = topOverlay();
      if (!overlay) return;
      stop(event);
      closeOverlay(overlay);
    },
    true,
  );
  let pressedOverlay: EventTarget | null = null;
  document.addEventListener(
    'mousedown',
    (event) => {
      pressedOverlay = event.target instanceof Element && event.target.matches(OVERLAY) ? event.target : null;
    },
    true,
  );
  document.addEventListener(
    'click',
    (event) => {
      const target = event.target;
      if (target instanceof Element && target.matches(OVERLAY) && target !== pressedOverlay) stop(event);
      pressedOverlay = null;
    },
    true,
  );
}
