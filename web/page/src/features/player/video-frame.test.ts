import { describe, expect, it } from 'vitest';
import { convertFrame, outputSize, parseBinaryFrame, yuvConverter, type FrameHeader } from './video-frame';

interface Build {
  magic?: string;
  version?: number;
  headerSize?: number;
  width?: number;
  height?: number;
  format?: number;
  linesize?: number[];
  planes?: Uint8Array[];
  trim?: number;
}

function binaryFrame(options: Build = {}): Uint8Array {
  const planes = options.planes ?? [new Uint8Array(2 * 2 * 4).fill(9)];
  const headerSize = options.headerSize ?? 80;
  const total = 80 + planes.reduce((sum, plane) => sum + plane.length, 0);
  const bytes = new Uint8Array(Math.max(80, total - (options.trim ?? 0)));
  const view = new DataView(bytes.buffer);
  const magic = options.magic ?? 'OVRAVFR1';
  for (let i = 0; i < 8; i += 1) bytes[i] = magic.charCodeAt(i);
  view.setUint32(8, options.version ?? 1, true);
  view.setUint32(12, headerSize, true);
  view.setBigUint64(16, 7n, true);
  view.setUint32(24, options.width ?? 2, true);
  view.setUint32(28, options.height ?? 2, true);
  view.setInt32(32, options.format ?? 26, true);
  view.setFloat64(40, 1.5, true);
  (options.linesize ?? [8, 0, 0, 0]).forEach((size, i) => view.setInt32(48 + i * 4, size, true));
  let offset = 80;
  planes.forEach((plane, i) => {
    view.setUint32(64 + i * 4, plane.length, true);
    bytes.set(plane.subarray(0, Math.max(0, bytes.length - offset)), offset);
    offset += plane.length;
  });
  return bytes;
}

describe('binary frame header', () => {
  it('reads a valid header and its planes', () => {
    const parsed = parseBinaryFrame(binaryFrame({ linesize: [-8, 0, 0, 0] }));
    expect(parsed?.header).toMatchObject({ sequence: 7, width: 2, height: 2, format: 26, pts: 1.5 });
    expect(parsed?.header.linesize[0]).toBe(8);
    expect(parsed?.planes[0]?.length).toBe(16);
  });

  it.each<[string, () => Uint8Array]>([
    ['79 bytes', () => binaryFrame().subarray(0, 79)],
    ['empty', () => new Uint8Array(0)],
    ['wrong magic', () => binaryFrame({ magic: 'OVRAVFR2' })],
    ['version 2', () => binaryFrame({ version: 2 })],
    ['header size 79', () => binaryFrame({ headerSize: 79 })],
    ['header size past the reply', () => binaryFrame({ headerSize: 200 })],
    ['width 0', () => binaryFrame({ width: 0 })],
    ['width 16385', () => binaryFrame({ width: 16385 })],
    ['last plane one byte past the reply', () => binaryFrame({ trim: 1 })],
  ])('rejects %s', (_name, make) => {
    expect(parseBinaryFrame(make())).toBeNull();
  });
});

describe('frame conversion', () => {
  it('scales to at most 1280 × 720', () => {
    expect(outputSize(3840, 2160)).toEqual({ width: 1280, height: 720 });
    expect(outputSize(1000, 2000)).toEqual({ width: 360, height: 720 });
    expect(outputSize(640, 360)).toEqual({ width: 640, height: 360 });
  });

  const rgbaHeader = (stride: number): FrameHeader => ({
    sequence: 0,
    width: 640,
    height: 360,
    format: 26,
    pts: 0,
    linesize: [stride, 0, 0, 0],
  });

  it('copies a tight RGBA frame unchanged and samples a padded one', () => {
    const tight = new Uint8Array(2560 * 360).map((_, i) => i % 251);
    const copied = convertFrame(rgbaHeader(2560), [tight]);
    expect(copied?.data.length).toBe(tight.length);
    expect(copied?.data.every((value, i) => value === tight[i])).toBe(true);
    const padded = new Uint8Array(2600 * 360).map((_, i) => (i % 2600 < 4 ? 200 : 1));
    const drawn = convertFrame(rgbaHeader(2600), [padded]);
    expect(drawn?.width).toBe(640);
    expect(Array.from(drawn?.data.subarray(2560, 2564) ?? [])).toEqual([200, 200, 200, 200]);
    expect(convertFrame(rgbaHeader(2600), [padded.subarray(0, 2600 * 360 - 1)])).toBeNull();
  });

  it.each([
    [25, [10, 20, 30, 40], [20, 30, 40, 10]],
    [27, [10, 20, 30, 40], [40, 30, 20, 10]],
    [28, [10, 20, 30, 40], [30, 20, 10, 40]],
  ])('reorders packed format %i', (format, pixel, rgba) => {
    const header: FrameHeader = { sequence: 0, width: 1, height: 1, format, pts: 0, linesize: [4, 0, 0, 0] };
    expect(Array.from(convertFrame(header, [Uint8Array.from(pixel)])?.data ?? [])).toEqual(rgba);
  });

  it('does not draw formats outside the table', () => {
    const header: FrameHeader = { sequence: 0, width: 1, height: 1, format: 3, pts: 0, linesize: [4, 0, 0, 0] };
    expect(convertFrame(header, [new Uint8Array(4)])).toBeNull();
  });

  // A 4 × 2 frame: left half one colour, right half another.
  const nvHeader = (format: number): FrameHeader => ({
    sequence: 0,
    width: 4,
    height: 2,
    format,
    pts: 0,
    linesize: [4, 4, 0, 0],
  });
  const luma = Uint8Array.from([100, 100, 180, 180, 100, 100, 180, 180]);

  it('draws NV21 as NV12 with the chroma pair swapped', () => {
    const nv12 = convertFrame(nvHeader(23), [luma, Uint8Array.from([90, 200, 160, 60])]);
    const nv21 = convertFrame(nvHeader(24), [luma, Uint8Array.from([200, 90, 60, 160])]);
    expect(nv12?.data.length).toBe(32);
    expect(Array.from(nv21?.data ?? [])).toEqual(Array.from(nv12?.data ?? []));
    const planar = convertFrame({ ...nvHeader(0), linesize: [4, 2, 2, 0] }, [
      luma,
      Uint8Array.from([90, 160]),
      Uint8Array.from([200, 60]),
    ]);
    expect(Array.from(planar?.data ?? [])).toEqual(Array.from(nv12?.data ?? []));
  });

  it('skips a frame whose chroma plane lacks the rows it reads', () => {
    expect(convertFrame(nvHeader(23), [luma, Uint8Array.from([90, 200, 160])])).toBeNull();
    expect(
      convertFrame({ ...nvHeader(0), linesize: [4, 2, 2, 0] }, [
        luma,
        Uint8Array.from([90, 160]),
        Uint8Array.from([200]),
      ]),
    ).toBeNull();
    expect(convertFrame(nvHeader(23), [luma.subarray(0, 7), Uint8Array.from([90, 200, 160, 60])])).toBeNull();
  });

  it('expands limited range and picks the matrix by size', () => {
    const rgb = (width: number, height: number, y: number, u: number, v: number) => {
      const data = new Uint8ClampedArray(4);
      yuvConverter(width, height)(y, u, v, data, 0);
      return Array.from(data.subarray(0, 3));
    };
    expect(rgb(1920, 1080, 16, 128, 128)).toEqual([0, 0, 0]);
    expect(rgb(1920, 1080, 235, 128, 128)).toEqual([255, 255, 255]);
    // Pure red in BT.709 and in BT.601 video levels lands within a step of 255, 0, 0.
    const near = (got: number[], want: number[]) =>
      got.forEach((c, i) => expect(Math.abs(c - (want[i] ?? 0))).toBeLessThanOrEqual(2));
    near(rgb(1920, 1080, 63, 102, 240), [255, 0, 0]);
    near(rgb(720, 480, 81, 90, 240), [255, 0, 0]);
    // The SD red read with the HD matrix is visibly off, so the choice matters.
    expect(rgb(1920, 1080, 81, 90, 240)[1]).toBeGreaterThan(20);
  });
});
