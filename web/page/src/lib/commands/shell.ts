// Commands of the application shell.
import { invokeCommand } from './invoke';

export interface FeatureState {
  state: string;
  owner: string;
}

export interface MigrationStatus {
  schemaVersion: number;
  client: string;
  generatedAt: number;
  features: Record<
    'localMedia' | 'recentHistory' | 'cloud115' | 'playbackCore' | 'library' | 'secureStorage',
    FeatureState
  >;
}

export const getMigrationStatus = () => invokeCommand<MigrationStatus>('get_migration_status');
export const takeOpenArguments = () => invokeCommand<string[]>('take_open_arguments');
export const exitApplication = () => invokeCommand<void>('exit_application');
