import { useEffect, useRef } from "react";
import { meterBars, openMeterSource } from "./level-meter";

/** A 32 px strip of frequency bars while recording: the microphone's, or a quiet tone bank's. */
export function LevelMeter({ stream, isRecording }: { stream: MediaStream | null; isRecording: boolean }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!isRecording || !canvas || typeof AudioContext === "undefined") return;
    const source = openMeterSource(stream);
    const data = new Uint8Array(source.analyser.frequencyBinCount);
    const resize = () => {
      const parent = canvas.parentElement;
      if (!parent) return;
      const ratio = window.devicePixelRatio || 1;
      canvas.width = Math.max(0, (parent.clientWidth - 2) * ratio);
      canvas.height = Math.max(0, (parent.clientHeight - 2) * ratio);
    };
    resize();
    window.addEventListener("resize", resize);
    let frame = 0;
    const draw = () => {
      const g = canvas.getContext("2d");
      if (g) {
        source.analyser.getByteFrequencyData(data);
        g.clearRect(0, 0, canvas.width, canvas.height);
        for (const bar of meterBars(data, canvas.width, canvas.height)) {
          g.fillStyle = `rgb(${bar.grey}, ${bar.grey}, ${bar.grey})`;
          g.fillRect(bar.x, bar.y, bar.width, bar.height);
        }
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", resize);
      source.close();
    };
  }, [stream, isRecording]);
  return (
    <div className="h-8 w-full" data-testid="level-meter">
      <canvas ref={canvasRef} className="h-full w-full" />
    </div>
  );
}
