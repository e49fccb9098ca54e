// A stand-in for the program's bridge: scripted command answers and events, shared by the unit
// tests (installed on a bare `window` object) and the browser journeys (passed whole to the page
// as an init script, so this function must not use anything from outside its own body).
export interface FakeAnswer {
  value?: unknown;
  error?: unknown;
  delayMs?: number;
  // Answers only calls whose arguments hold these values.
  match?: Record<string, unknown>;
  // The answer waits until the journey releases this name.
  holdUntil?: string;
}

export interface FakeScenario {
  label?: string;
  // Answers per command; a list is answered in order, its last answer repeating.
  answers: Record<string, FakeAnswer | FakeAnswer[]>;
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeBridgeControl {
  calls: FakeCall[];
  emitted: { target: string | null; event: string; payload: unknown }[];
  // Every subscription the page made, by event name, in order.
  listened: string[];
  deliver(event: string, payload: unknown): void;
  setAnswer(command: string, answer: FakeAnswer | FakeAnswer[]): void;
  release(name: string): void;
  // Events sent to this window fail from now on, as to a window that went away.
  loseWindow(label: string): void;
}

export function installFakeBridge(target: Window & typeof globalThis, scenario: FakeScenario): void {
  const label = scenario.label ?? 'main';
  const answers = new Map<string, FakeAnswer[]>();
  const setAnswer = (command: string, answer: FakeAnswer | FakeAnswer[]) =>
    answers.set(command, Array.isArray(answer) ? [...answer] : [answer]);
  for (const [command, answer] of Object.entries(scenario.answers)) setAnswer(command, answer);
  const handlers = new Map<string, Set<(record: unknown) => void>>();
  const holds = new Map<string, { released: boolean; waiting: (() => void)[] }>();
  const lost = new Set<string>();
  const holdOf = (name: string) => {
    if (!holds.has(name)) holds.set(name, { released: false, waiting: [] });
    return holds.get(name) as { released: boolean; waiting: (() => void)[] };
  };
  const control: FakeBridgeControl = {
    calls: [],
    emitted: [],
    listened: [],
    deliver(event, payload) {
      for (const handler of Array.from(handlers.get(event) ?? [])) handler({ event, payload, source: null });
    },
    setAnswer,
    release(name) {
      const hold = holdOf(name);
      hold.released = true;
      for (const resume of hold.waiting.splice(0)) resume();
    },
    loseWindow(name) {
      lost.add(name);
    },
  };

  const answerOf = (command: string, args: Record<string, unknown>): FakeAnswer | undefined => {
    const list = answers.get(command);
    if (!list || list.length === 0) return undefined;
    if (list.some((answer) => answer.match)) {
      return list.find((answer) => Object.entries(answer.match ?? {}).every(([key, value]) => args[key] === value));
    }
    return list.length > 1 ? list.shift() : list[0];
  };
  const platformDefault = (command: string): FakeAnswer | undefined => {
    if (command === 'app:version') return { value: '0.1.0' };
    if (command.startsWith('window:') || command.startsWith('opener:') || command === 'dialog:open')
      return { value: null };
    return undefined;
  };

  const invoke = (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    const copied = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    control.calls.push({ command, args: copied });
    const answer = answerOf(command, copied) ?? platformDefault(command);
    if (!answer) return Promise.reject(`command ${command} not found`);
    const settle = () => ('error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.value ?? null));
    const held = answer.holdUntil;
    const waited =
      held && !holdOf(held).released
        ? new Promise<void>((resume) => holdOf(held).waiting.push(resume))
        : Promise.resolve();
    if (!answer.delayMs) return waited.then(settle);
    return waited.then(() => new Promise((resolve) => setTimeout(resolve, answer.delayMs))).then(settle);
  };

  const listen = (event: string, handler: (record: unknown) => void) => {
    control.listened.push(event);
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)?.add(handler);
    return Promise.resolve(() => {
      handlers.get(event)?.delete(handler);
    });
  };

  const emitTo = (to: string | null, event: string, payload: unknown) => {
    if (to !== null && lost.has(to)) return Promise.reject(`window ${to} not found`);
    control.emitted.push({ target: to, event, payload });
    if (to === null || to === label) control.deliver(event, payload);
    return Promise.resolve(null);
  };

  Object.defineProperty(target, '__OVIDRA_INTERNALS__', {
    configurable: true,
    value: Object.freeze({
      label,
      invoke,
      listen,
      emit: (event: string, payload: unknown) => emitTo(null, event, payload),
      emitTo,
      convertFileSrc: (path: string) => 'asset://localhost/' + encodeURIComponent(path),
    }),
  });
  Object.defineProperty(target, '__FAKE_BRIDGE__', { configurable: true, value: control });
}
