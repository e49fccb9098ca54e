// Commands of the playback host: the player session of the calling window, its native video view
// and the playback windows.
import { invokeCommand } from './invoke';
import type { WindowMediaRecord } from '../media/media-item';

export interface PlaybackCoreSnapshot {
  available: boolean;
  state: string;
  mediaPath?: string | null;
  currentTime: number;
  duration: number;
  lastError?: string | null;
  /** The core's failure in words (lastError is its English diagnostic). */
  coreErrorText?: string | null;
  message?: string | null;
  firstVideoFrame?: boolean;
  firstAudioFrame?: boolean;
  /** The sound goes to no sound hardware (the machine has no sound device). */
  silentAudioOutput?: boolean;
  audioOutputLost?: boolean;
  nativeVideoFrame?: boolean;
  activeQuality?: { id: string; label: string; width: number; height: number; isOrigin: boolean } | null;
  projection?: Record<string, unknown> | null;
  [field: string]: unknown;
}

export type PlaybackPresentation = 'window' | 'mini';
type Snapshot = Promise<PlaybackCoreSnapshot>;

export const openPlaybackCoreMedia = (path: string): Snapshot => invokeCommand('open_playback_core_media', { path });
export const openPlaybackCoreCloudMedia = (args: {
  pickCode: string;
  fileName: string;
  qualityId?: string;
  refreshSource?: boolean;
  startPosition?: number;
}): Snapshot => invokeCommand('open_playback_core_cloud_media', { refreshSource: false, startPosition: 0, ...args });
export const openPlaybackCoreMusic = (args: {
  pickCode: string;
  fileName: string;
  refreshSource?: boolean;
  startPosition?: number;
}): Snapshot => invokeCommand('open_playback_core_music', { refreshSource: false, startPosition: 0, ...args });
export const getPlaybackCoreStatus = (): Snapshot => invokeCommand('get_playback_core_status');
export const playPlaybackCore = (): Snapshot => invokeCommand('play_playback_core');
export const pausePlaybackCore = (): Snapshot => invokeCommand('pause_playback_core');
export const closePlaybackCore = (): Snapshot => invokeCommand('close_playback_core');
export const seekPlaybackCore = (position: number): Snapshot => invokeCommand('seek_playback_core', { position });
export const seekPlaybackCoreChapter = (index: number): Snapshot =>
  invokeCommand('seek_playback_core_chapter', { index });
export const setPlaybackCoreRate = (rate: number): Snapshot => invokeCommand('set_playback_core_rate', { rate });
export const setPlaybackCoreVolume = (volume: number): Snapshot =>
  invokeCommand('set_playback_core_volume', { volume });
export const setPlaybackCoreAudioProcessing = (mode: string, equalizerEnabled: boolean, bands: number[]): Snapshot =>
  invokeCommand('set_playback_core_audio_processing', { mode, equalizerEnabled, bands });
export const selectPlaybackCoreAudioTrack = (index: number): Snapshot =>
  invokeCommand('select_playback_core_audio_track', { index });
export const selectPlaybackCoreSubtitleTrack = (index: number): Snapshot =>
  invokeCommand('select_playback_core_subtitle_track', { index });
export const loadPlaybackCoreExternalSubtitle = (path: string): Snapshot =>
  invokeCommand('load_playback_core_external_subtitle', { path });
export const getPlaybackCoreMediaInfo = () => invokeCommand<Record<string, unknown>>('get_playback_core_media_info');
export const getPlaybackCoreSubtitle = (offsetSeconds = 0) =>
  invokeCommand<Record<string, unknown> | null>('get_playback_core_subtitle', { offsetSeconds });
export const getPlaybackCoreAudioSpectrum = () =>
  invokeCommand<{ bands: number[]; energy: number; peak: number }>('get_playback_core_audio_spectrum');
export const getPlaybackCoreVideoFrame = () =>
  invokeCommand<Record<string, unknown> | null>('get_playback_core_video_frame');
export const getPlaybackCoreVideoFrameBinary = () => invokeCommand<ArrayBuffer>('get_playback_core_video_frame_binary');
export const getPlaybackCoreThumbnail = (position: number) =>
  invokeCommand<Record<string, unknown> | null>('get_playback_core_thumbnail', { position });
export const getLocalMediaCoreFrame = (path: string) =>
  invokeCommand<Record<string, unknown> | null>('get_local_media_core_frame', { path });
export const captureNativeVideoFrame = () => invokeCommand<string>('capture_native_video_frame');
export const getHardwareAccelerationEnabled = () => invokeCommand<boolean>('get_hardware_acceleration_enabled');
/** Why the switch reads off although it was turned on: the host has no hardware decoder. */
export const HARDWARE_UNAVAILABLE_TEXT =
  '本机没有可用的硬件解码器（VideoToolbox 只在 macOS 上提供），视频使用软件解码。';
export const setHardwareAccelerationEnabled = (enabled: boolean) =>
  invokeCommand<boolean>('set_hardware_acceleration_enabled', { enabled });
export const initializeNativeVideo = () => invokeCommand<boolean>('initialize_native_video');
export const setNativeVideoVisible = (visible: boolean) => invokeCommand<void>('set_native_video_visible', { visible });
export const setNativeVideoFrame = (x: number, y: number, width: number, height: number) =>
  invokeCommand<void>('set_native_video_frame', { x, y, width, height });
export const setNativeVideoGravity = (mode: 0 | 1 | 2) => invokeCommand<void>('set_native_video_gravity', { mode });
export const setNativeVideoColorAdjustments = (
  brightness: number,
  contrast: number,
  saturation: number,
  hueDegrees: number,
) => invokeCommand<void>('set_native_video_color_adjustments', { brightness, contrast, saturation, hueDegrees });
export const configurePlaybackWindow = (videoWidth: number, videoHeight: number, resizeToVideo: boolean) =>
  invokeCommand<void>('configure_playback_window', { videoWidth, videoHeight, resizeToVideo });
export const setPlaybackWindowControlsVisible = (visible: boolean) =>
  invokeCommand<void>('set_playback_window_controls_visible', { visible });
export const openPlaybackWindow = (media: WindowMediaRecord, presentation: PlaybackPresentation) =>
  invokeCommand<{ label: string }>('open_playback_window', { media, presentation });
export const getPlaybackWindowMedia = () => invokeCommand<WindowMediaRecord>('get_playback_window_media');
export const replacePlaybackWindowMedia = (media: WindowMediaRecord, label?: string) =>
  invokeCommand<void>('replace_playback_window_media', { media, label });
