// Shared ground of the browser journeys: the built page served on loopback under the program's
// security policy, Debian's chromium driven by playwright-core with a fresh profile, the fake
// bridge installed before the page's script, and screenshots kept as test artefacts.
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type BrowserContext, type Locator, type Page } from 'playwright-core';
import {
  installFakeBridge,
  type FakeAnswer,
  type FakeBridgeControl,
  type FakeCall,
  type FakeScenario,
} from '../src/lib/bridge/fake-bridge';

const here = resolve(import.meta.dirname, '..');
export const distDir = resolve(process.env.OVIDRA_PAGE_DIST ?? join(here, 'dist'));
export const outputDir = resolve(process.env.OVIDRA_JOURNEY_OUTPUT ?? join(here, 'journey-output'));
const chromiumPath = process.env.OVIDRA_CHROMIUM ?? '/usr/bin/chromium';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.webp': 'image/webp',
};

// The program's policy: scripts and styles from the page itself or carrying this load's nonce.
function policy(nonce: string): string {
  return [
    "default-src 'self'",
    "base-uri 'none'",
    "object-src 'none'",
    `script-src 'self' 'nonce-${nonce}'`,
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
    "img-src 'self' asset: data: blob: https:",
    "connect-src 'self'",
  ].join('; ');
}

export async function servePage(): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://page').pathname);
    // A minimal static page for the start-up comparison.
    if (path === '/minimal.html') {
      return void response
        .writeHead(200, { 'Content-Type': TYPES['.html'] })
        .end('<!doctype html><html lang="zh-CN"><meta charset="utf-8"><title>Ovidra</title><p>最小页面</p></html>');
    }
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(distDir)) return void response.writeHead(403).end();
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
    } catch {
      return void response.writeHead(404).end('not found');
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    if (extname(file) !== '.html')
      return void response.writeHead(200, { 'Content-Type': type }).end(readFileSync(file));
    const nonce = randomBytes(16).toString('base64');
    const html = readFileSync(file, 'utf8')
      .replaceAll('__OVIDRA_NONCE__', nonce)
      .replace(/<script(?=[^>]*\ssrc=)/g, `<script nonce="${nonce}"`);
    response
      .writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': policy(nonce), 'Cache-Control': 'no-cache' })
      .end(html);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((done) => server.close(() => done())) };
}

export interface Journey {
  context: BrowserContext;
  page: Page;
  url: string;
  consoleErrors: string[];
  dialogs: string[];
  calls: () => Promise<FakeCall[]>;
  callsOf: (command: string) => Promise<FakeCall[]>;
  // The events the page sent to windows, of one name, in order.
  emittedOf: (event: string) => Promise<FakeBridgeControl['emitted']>;
  deliver: (event: string, payload: unknown) => Promise<void>;
  // The page's subscriptions so far, by event name, in order.
  listened: () => Promise<string[]>;
  setAnswer: (command: string, answer: FakeAnswer | FakeAnswer[]) => Promise<void>;
  release: (hold: string) => Promise<void>;
  // Whether the page's confirmation questions are accepted (they are dismissed by default).
  acceptConfirms: (accept: boolean) => void;
  screenshot: (name: string) => Promise<string>;
  close: () => Promise<void>;
}

export async function startJourney(scenario: FakeScenario, viewport = { width: 1280, height: 780 }): Promise<Journey> {
  const server = await servePage();
  const profile = mkdtempSync(join(tmpdir(), 'ovidra-journey-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
    viewport,
    locale: 'zh-CN',
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const consoleErrors: string[] = [];
  const dialogs: string[] = [];
  let accepting = false;
  page.on('console', (message) => message.type() === 'error' && consoleErrors.push(message.text()));
  page.on('pageerror', (error) => consoleErrors.push(error.message));
  page.on(
    'response',
    (response) => response.status() >= 400 && consoleErrors.push(`${response.status()} ${response.url()}`),
  );
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    void (accepting && dialog.type() === 'confirm' ? dialog.accept() : dialog.dismiss());
  });
  // The transpiler may name functions through a helper of its own; the page gets a stand-in.
  await page.addInitScript({
    content: `var __name = (f) => f; (${installFakeBridge.toString()})(window, ${JSON.stringify(scenario)});`,
  });
  mkdirSync(outputDir, { recursive: true });
  return {
    context,
    page,
    url: server.url,
    consoleErrors,
    dialogs,
    calls: () =>
      page.evaluate(() => (window as unknown as { __FAKE_BRIDGE__: FakeBridgeControl }).__FAKE_BRIDGE__.calls),
    callsOf: async (command) =>
      (
        await page.evaluate(() => (window as unknown as { __FAKE_BRIDGE__: FakeBridgeControl }).__FAKE_BRIDGE__.calls)
      ).filter((call) => call.command === command),
    emittedOf: async (event) =>
      (
        await page.evaluate(() => (window as unknown as { __FAKE_BRIDGE__: FakeBridgeControl }).__FAKE_BRIDGE__.emitted)
      ).filter((entry) => entry.event === event),
    deliver: (event, payload) =>
      page.evaluate(
        ([name, value]) =>
          (window as unknown as { __FAKE_BRIDGE__: FakeBridgeControl }).__FAKE_BRIDGE__.deliver(name as string, value),
        [event, payload] as const,
      ),
    listened: () =>
      page.evaluate(() => (window as unknown as { __FAKE_BRIDGE__: FakeBridgeControl }).__FAKE_BRIDGE__.listened),
    setAnswer: (command, answer) =>
      page.evaluate(
        ([name, value]) =>
          (window as unknown as { __FAKE_BRIDGE__: FakeBridgeControl }).__FAKE_BRIDGE__.setAnswer(
            name as string,
            value as FakeAnswer,
          ),
        [command, answer] as const,
      ),
    release: (hold) =>
      page.evaluate(
        (name) => (window as unknown as { __FAKE_BRIDGE__: FakeBridgeControl }).__FAKE_BRIDGE__.release(name),
        hold,
      ),
    acceptConfirms: (accept) => {
      accepting = accept;
    },
    screenshot: async (name) => {
      const path = join(outputDir, name + '.png');
      await page.screenshot({ path });
      return path;
    },
    close: async () => {
      await context.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * How often a second each element's running animation moves it: a smooth motion redraws on every
 * frame (Infinity), a stepped one as often as its steps over its duration.
 */
export function movesPerSecond(elements: Locator): Promise<number[]> {
  return elements.evaluateAll((found) =>
    found.map((element) => {
      const style = getComputedStyle(element);
      const seconds = parseFloat(style.animationDuration);
      const steps = /^steps\((\d+)/.exec(style.animationTimingFunction);
      return steps && seconds > 0 ? Number(steps[1]) / seconds : Infinity;
    }),
  );
}
