// The one channel to the backend: a command by its snake_case name with one object of camelCase
// arguments. Every wrapper of the command modules calls this; no view calls the bridge itself.
import { invokeBridge } from '../bridge/bridge';

export type CommandArgs = Record<string, unknown>;
export type Invoke = <T>(name: string, args?: CommandArgs) => Promise<T>;

export const invokeCommand: Invoke = (name, args = {}) => invokeBridge(name, args);
