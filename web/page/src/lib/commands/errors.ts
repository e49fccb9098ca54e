// How a failed call becomes the text a view shows. A backend rejection is a CommandError object;
// the framework and the page's own guards reject with plain texts or ordinary errors.
export interface CommandError {
  code: string;
  message: string;
  retryable: boolean;
}

export const OUTSIDE_APP_TEXT = '本地媒体索引需要在 Ovidra客户端中打开';

export function commandErrorText(error: unknown, fallback: string): string {
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return fallback;
}

// A text naming the missing invoke function means the page runs outside the program.
export function localMediaErrorText(error: unknown, fallback: string): string {
  const text = commandErrorText(error, fallback);
  return text.toLowerCase().includes('invoke') ? OUTSIDE_APP_TEXT : text;
}

export function errorCode(error: unknown): string | null {
  if (typeof error === 'object' && error !== null && 'code' in error) {
    const code = (error as { code: unknown }).code;
    if (typeof code === 'string') return code;
  }
  return null;
}
