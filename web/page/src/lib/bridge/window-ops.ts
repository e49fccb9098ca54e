// The current window's operations and the framework's dialogs, opener and version, all through the
// bridge's platform commands. Callers ignore failures unless their rule says otherwise.
import { invokeBridge, listenEvent, type Unsubscribe } from './bridge';

export type ResizeDirection =
  | 'North'
  | 'East'
  | 'South'
  | 'West'
  | 'NorthEast'
  | 'SouthEast'
  | 'SouthWest'
  | 'NorthWest';

export const currentWindow = {
  show: () => invokeBridge<void>('window:show'),
  hide: () => invokeBridge<void>('window:hide'),
  focus: () => invokeBridge<void>('window:set_focus'),
  close: () => invokeBridge<void>('window:close'),
  destroy: () => invokeBridge<void>('window:destroy'),
  minimize: () => invokeBridge<void>('window:minimize'),
  toggleMaximize: () => invokeBridge<void>('window:toggle_maximize'),
  isMaximized: () => invokeBridge<boolean>('window:is_maximized'),
  setTitle: (value: string) => invokeBridge<void>('window:set_title', { value }),
  isFullscreen: () => invokeBridge<boolean>('window:is_fullscreen'),
  setFullscreen: (value: boolean) => invokeBridge<void>('window:set_fullscreen', { value }),
  startDragging: () => invokeBridge<void>('window:start_dragging'),
  startResizeDragging: (value: ResizeDirection) => invokeBridge<void>('window:start_resize_dragging', { value }),
  onCloseRequested: (handler: () => void): Promise<Unsubscribe> => listenEvent('window:close-requested', handler),
  onResized: (handler: () => void): Promise<Unsubscribe> => listenEvent('window:resized', handler),
  onFileDrop: (handler: (paths: string[]) => void): Promise<Unsubscribe> =>
    listenEvent<{ paths?: unknown }>('window:drag-drop', (event) => {
      const paths = event.payload?.paths;
      if (Array.isArray(paths)) handler(paths.filter((p): p is string => typeof p === 'string'));
    }),
};

export interface FileFilter {
  name: string;
  extensions: readonly string[];
}

export function chooseFile(filters: FileFilter[], title = ''): Promise<string | null> {
  return invokeBridge<string | null>('dialog:open', { title, directory: false, multiple: false, filters });
}

export function applicationVersion(): Promise<string> {
  return invokeBridge<string>('app:version');
}

export function revealInFolder(path: string): Promise<void> {
  return invokeBridge<void>('opener:reveal_item_in_dir', { path });
}

// Hands an address to the system's default handler (a browser or a download manager).
export function openExternalUrl(url: string): Promise<void> {
  return invokeBridge<void>('opener:open_url', { url });
}

export function chooseDirectory(title = ''): Promise<string | null> {
  return invokeBridge<string | null>('dialog:open', { title, directory: true, multiple: false, filters: [] });
}
