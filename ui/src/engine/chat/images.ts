// Attached images as the provider's template expects them. Templates name
// their images "image/png"; a picked or pasted JPEG, GIF or WebP sent under
// that label is refused by some providers. Where the template names the type
// next to the image, the image goes as it is under its own type (no growth in
// size); elsewhere, and for types providers rarely take, it is drawn to a
// canvas and sent as PNG.
import { decodeBase64 } from "@/bus/base64";
import { blobToBase64, TEMPLATE_IMAGE_TYPE, type TemplateImage } from "@/engine/providers";
import { messageOf } from "./errors";

/** Types the chat providers take as they are, when the template says which one it is. */
const SENT_AS_IS = new Set(["image/jpeg", "image/gif", "image/webp"]);

/** Enough bytes for every signature below. */
const SNIFF_BYTES = 18;

function startsWith(bytes: Uint8Array, signature: readonly number[], at = 0): boolean {
  return signature.every((byte, i) => bytes[at + i] === byte);
}

const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0));

/**
 * The media type an image's bytes show, or null for bytes this does not
 * recognise (they are sent unchanged: the provider judges them).
 */
export function sniffImageType(base64: string): string | null {
  const head = base64.slice(0, Math.ceil(SNIFF_BYTES / 3) * 4);
  let bytes: Uint8Array;
  try {
    bytes = decodeBase64(head.slice(0, head.length - (head.length % 4)));
  } catch {
    return null;
  }
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image/png";
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return "image/jpeg";
  if (startsWith(bytes, ascii("GIF87a")) || startsWith(bytes, ascii("GIF89a"))) return "image/gif";
  if (startsWith(bytes, ascii("RIFF")) && startsWith(bytes, ascii("WEBP"), 8)) return "image/webp";
  const brand = (name: string) => startsWith(bytes, ascii(name), 8);
  if (startsWith(bytes, ascii("ftyp"), 4) && (brand("avif") || brand("avis"))) return "image/avif";
  // "BM", then a DIB header size every BMP variant uses.
  const dibSize = [12, 40, 52, 56, 64, 108, 124].includes(bytes[14] ?? -1) && startsWith(bytes, [0, 0, 0], 15);
  if (startsWith(bytes, ascii("BM")) && dibSize) return "image/bmp";
  return null;
}

/** Decodes an image and encodes it again as PNG, through a canvas of its size. */
export async function drawAsPng(base64: string, mediaType: string): Promise<string> {
  const bitmap = await createImageBitmap(new Blob([new Uint8Array(decodeBase64(base64))], { type: mediaType }));
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no 2D canvas context");
    context.drawImage(bitmap, 0, 0);
    return await blobToBase64(await canvas.convertToBlob({ type: TEMPLATE_IMAGE_TYPE }));
  } finally {
    bitmap.close();
  }
}

/**
 * Each image as the template can take it: PNG and unrecognised data as they
 * are; JPEG, GIF and WebP under their own type when `templateNamesType`;
 * everything else recognised converted to PNG. A conversion that fails throws
 * "Failed to convert an attached image (TYPE) to PNG: …".
 */
export async function prepareImages(
  images: readonly string[],
  templateNamesType: boolean,
): Promise<TemplateImage[]> {
  const prepared: TemplateImage[] = [];
  for (const base64 of images) {
    const type = sniffImageType(base64);
    if (type === null || type === TEMPLATE_IMAGE_TYPE) {
      prepared.push(base64);
    } else if (templateNamesType && SENT_AS_IS.has(type)) {
      prepared.push({ base64, mediaType: type });
    } else {
      try {
        prepared.push(await drawAsPng(base64, type));
      } catch (error) {
        throw new Error(`Failed to convert an attached image (${type}) to PNG: ${messageOf(error)}`);
      }
    }
  }
  return prepared;
}
