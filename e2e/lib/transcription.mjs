// A speech-to-text server in OpenAI's transcription format (multipart in, {"text": ...} out) that
// answers one fixed text at once and notes the WAV format of every upload, for the microphone
// features' tests.
import http from "node:http";

/** The upload's WAV format, or null when it carries no WAV. */
export function wavFormat(body) {
  const at = body.indexOf("RIFF");
  if (at < 0 || body.toString("latin1", at + 8, at + 12) !== "WAVE") return null;
  const wav = body.subarray(at);
  const data = wav.indexOf("data", 12);
  const rate = wav.readUInt32LE(24);
  return {
    channels: wav.readUInt16LE(22),
    rate,
    bits: wav.readUInt16LE(34),
    seconds: wav.readUInt32LE(data + 4) / (rate * 2),
  };
}

/** Starts the server; `received` lists {path, wav} per request. */
export function startTranscriptionServer(text) {
  const received = [];
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", () => {
      received.push({ path: req.url, wav: wavFormat(Buffer.concat(parts)) });
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ text }));
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        received,
        origin: `http://127.0.0.1:${server.address().port}`,
        stop: () => {
          server.closeAllConnections();
          return new Promise((done) => server.close(done));
        },
      }),
    ),
  );
}
