// The program's bridge as the page sees it.
//
// The program injects `window.__OVIDRA_INTERNALS__` at document start (label, invoke, listen, emit,
// emitTo, convertFileSrc). Every backend call, event subscription and window operation of the page
// goes through this module; outside the program (a plain browser) `isInsideApp()` is false and the
// calls reject, which their callers show with their own fallback texts.
export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
  source?: unknown;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type Unsubscribe = () => void;

export interface BridgeInternals {
  label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unsubscribe>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: string, event: string, payload?: unknown): Promise<unknown>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __OVIDRA_INTERNALS__?: BridgeInternals;
  }
}

function internals(): BridgeInternals | undefined {
  return typeof window === 'undefined' ? undefined : window.__OVIDRA_INTERNALS__;
}

export function isInsideApp(): boolean {
  return typeof internals()?.invoke === 'function';
}

// Arguments the page leaves undefined are left out of the call.
function definedArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

export function invokeBridge<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = internals();
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject(new Error(`invoke is unavailable outside the program: ${command}`));
  }
  return bridge.invoke(command, definedArgs(args)) as Promise<T>;
}

export function windowLabel(): string {
  return internals()?.label ?? 'main';
}

// Events from every window, or only from the window `target` when given. Outside the program
// nothing is subscribed and the returned function does nothing.
export async function listenEvent<T>(name: string, handler: EventHandler<T>, target?: string): Promise<Unsubscribe> {
  const bridge = internals();
  if (!bridge || !isInsideApp()) return () => {};
  const filtered: EventHandler = target
    ? (event) => {
        const source = event.source as { label?: string } | string | null | undefined;
        const from = typeof source === 'string' ? source : source?.label;
        if (from === undefined || from === target) handler(event as BridgeEvent<T>);
      }
    : (event) => handler(event as BridgeEvent<T>);
  return bridge.listen(name, filtered);
}

export function emitToWindow(label: string, name: string, payload: unknown): Promise<void> {
  const bridge = internals();
  if (!bridge || !isInsideApp()) return Promise.resolve();
  return bridge.emitTo(label, name, payload).then(() => undefined);
}

export function toAssetUrl(path: string): string {
  const bridge = internals();
  if (bridge && typeof bridge.convertFileSrc === 'function') return bridge.convertFileSrc(path);
  return 'asset://localhost/' + encodeURIComponent(path);
}
