// Video frames the core hands to the page for the canvas path and for thumbnails: the binary reply
// header, and the conversion of any drawn pixel format into RGBA at no more than 1280 × 720.
// Pure functions; the caller puts the returned pixels on its canvas.

export const FRAME_HEADER_BYTES = 80;
const MAX_SIDE = 16384;
const MAX_OUT_WIDTH = 1280;
const MAX_OUT_HEIGHT = 720;

export interface FrameHeader {
  sequence: number;
  width: number;
  height: number;
  format: number;
  pts: number;
  linesize: number[];
}

export interface FramePixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

/** Reads a binary frame reply; null when any header rule fails or a plane leaves the reply. */
export function parseBinaryFrame(bytes: Uint8Array): { header: FrameHeader; planes: Uint8Array[] } | null {
  if (bytes.byteLength < FRAME_HEADER_BYTES) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const magic = String.fromCharCode(...bytes.subarray(0, 8));
  if (magic !== 'OVRAVFR1') return null;
  if (view.getUint32(8, true) !== 1) return null;
  const headerSize = view.getUint32(12, true);
  if (headerSize < FRAME_HEADER_BYTES || headerSize > bytes.byteLength) return null;
  const width = view.getUint32(24, true);
  const height = view.getUint32(28, true);
  if (width < 1 || width > MAX_SIDE || height < 1 || height > MAX_SIDE) return null;
  const linesize = [0, 1, 2, 3].map((plane) => Math.abs(view.getInt32(48 + plane * 4, true)));
  const planes: Uint8Array[] = [];
  let offset = headerSize;
  for (let plane = 0; plane < 4; plane += 1) {
    const size = view.getUint32(64 + plane * 4, true);
    if (offset + size > bytes.byteLength) return null;
    planes.push(bytes.subarray(offset, offset + size));
    offset += size;
  }
  const header = {
    sequence: Number(view.getBigUint64(16, true)),
    width,
    height,
    format: view.getInt32(32, true),
    pts: view.getFloat64(40, true),
    linesize,
  };
  return { header, planes };
}

export function outputSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_OUT_WIDTH / width, MAX_OUT_HEIGHT / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// Byte positions of R, G, B, A inside one packed pixel.
const PACKED_ORDER: Record<number, readonly [number, number, number, number]> = {
  25: [1, 2, 3, 0], // ARGB
  26: [0, 1, 2, 3], // RGBA
  27: [3, 2, 1, 0], // ABGR
  28: [2, 1, 0, 3], // BGRA
};

type Chroma = (sx: number, sy: number) => [number, number];

/**
 * Converts a frame to RGBA pixels; null when the format is not drawn or a plane is too short for
 * the rows it would be read from (the previous picture then stays).
 */
export function convertFrame(header: FrameHeader, planes: ArrayLike<number>[]): FramePixels | null {
  const { width, height, format } = header;
  if (!(width > 0) || !(height > 0)) return null;
  const out = outputSize(width, height);
  const stride0 = header.linesize[0] ?? 0;
  const plane0 = planes[0];
  if (!plane0 || stride0 <= 0) return null;

  const order = PACKED_ORDER[format];
  if (order) {
    if (plane0.length < stride0 * height) return null;
    if (format === 26 && out.width === width && out.height === height && stride0 === width * 4) {
      const size = width * height * 4;
      const data =
        plane0 instanceof Uint8Array
          ? new Uint8ClampedArray(plane0.buffer, plane0.byteOffset, size)
          : Uint8ClampedArray.from(Array.prototype.slice.call(plane0, 0, size) as number[]);
      return { ...out, data };
    }
    return sample(header, out, (sx, sy, data, at) => {
      const base = sy * stride0 + sx * 4;
      data[at] = plane0[base + order[0]];
      data[at + 1] = plane0[base + order[1]];
      data[at + 2] = plane0[base + order[2]];
      data[at + 3] = plane0[base + order[3]];
    });
  }

  const chroma = chromaReader(header, planes);
  if (!chroma || plane0.length < stride0 * (height - 1) + width) return null;
  const toRgb = yuvConverter(width, height);
  return sample(header, out, (sx, sy, data, at) => {
    const [u, v] = chroma(sx, sy);
    toRgb(plane0[sy * stride0 + sx], u, v, data, at);
  });
}

function chromaReader(header: FrameHeader, planes: ArrayLike<number>[]): Chroma | null {
  const { width, height, format, linesize } = header;
  const chromaRows = (height + 1) >> 1;
  const chromaCols = (width + 1) >> 1;
  const fits = (plane: ArrayLike<number>, stride: number, rowBytes: number) =>
    stride > 0 && plane.length >= stride * (chromaRows - 1) + rowBytes;
  if (format === 0 || format === 12) {
    const [u, v] = [planes[1], planes[2]];
    const [su, sv] = [linesize[1] ?? 0, linesize[2] ?? 0];
    if (!u || !v || !fits(u, su, chromaCols) || !fits(v, sv, chromaCols)) return null;
    return (sx, sy) => [u[(sy >> 1) * su + (sx >> 1)], v[(sy >> 1) * sv + (sx >> 1)]];
  }
  if (format === 23 || format === 24) {
    const uv = planes[1];
    const stride = linesize[1] ?? 0;
    if (!uv || !fits(uv, stride, chromaCols * 2)) return null;
    const first = format === 23 ? 0 : 1;
    return (sx, sy) => {
      const base = (sy >> 1) * stride + (sx >> 1) * 2;
      return [uv[base + first], uv[base + 1 - first]];
    };
  }
  return null;
}

/**
 * YUV → RGB as the host's converter does: limited-range video levels expanded to full range, BT.709
 * coefficients for HD (width ≥ 1280 or height > 576), BT.601 below.
 */
export function yuvConverter(width: number, height: number) {
  const hd = width >= 1280 || height > 576;
  const [kr, kb] = hd ? [0.2126, 0.0722] : [0.299, 0.114];
  const kg = 1 - kr - kb;
  const rv = 2 * (1 - kr);
  const bu = 2 * (1 - kb);
  const gu = (bu * kb) / kg;
  const gv = (rv * kr) / kg;
  return (y: number, u: number, v: number, data: Uint8ClampedArray, at: number) => {
    const luma = ((y - 16) * 255) / 219;
    const cb = ((u - 128) * 255) / 224;
    const cr = ((v - 128) * 255) / 224;
    data[at] = Math.round(luma + rv * cr);
    data[at + 1] = Math.round(luma - gu * cb - gv * cr);
    data[at + 2] = Math.round(luma + bu * cb);
    data[at + 3] = 255;
  };
}

function sample(
  header: FrameHeader,
  out: { width: number; height: number },
  put: (sx: number, sy: number, data: Uint8ClampedArray, at: number) => void,
): FramePixels {
  const data = new Uint8ClampedArray(out.width * out.height * 4);
  for (let y = 0; y < out.height; y += 1) {
    const sy = Math.min(header.height - 1, Math.floor((y * header.height) / out.height));
    for (let x = 0; x < out.width; x += 1) {
      const sx = Math.min(header.width - 1, Math.floor((x * header.width) / out.width));
      put(sx, sy, data, (y * out.width + x) * 4);
    }
  }
  return { ...out, data };
}

/** A JSON frame record (thumbnails, single frames) as header and planes. */
export interface FrameRecord {
  sequence: number;
  width: number;
  height: number;
  format: number;
  pts: number;
  planes: number[][];
  linesize: number[];
}

export function convertFrameRecord(record: FrameRecord): FramePixels | null {
  const header = { ...record, linesize: record.linesize.map((size) => Math.abs(size)) };
  return convertFrame(header, record.planes);
}
