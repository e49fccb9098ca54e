// The QR code of a login record: the text the backend answers is drawn as a PNG (240 px wide,
// error correction M, a quiet zone of one module) before the record is stored.
import type { SessionSnapshot } from '../../lib/commands/cloud';

export async function withQrImage(record: SessionSnapshot): Promise<SessionSnapshot> {
  const text = record.qrCodeUrl;
  if (record.state !== 'authorizing' || !text || text.startsWith('data:image/')) return record;
  try {
    // The encoder is only needed at login, so it stays out of the start-up bundle.
    const { default: QRCode } = await import('qrcode');
    const image = await QRCode.toDataURL(text, { type: 'image/png', width: 240, errorCorrectionLevel: 'M', margin: 1 });
    return { ...record, qrCodeUrl: image };
  } catch {
    return record;
  }
}
