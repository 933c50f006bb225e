// The level meter's drawing and its audio graph, without React.

export const AUDIO_CONFIG = {
  FFT_SIZE: 512,
  SMOOTHING: 0.8,
  MIN_BAR_HEIGHT: 2,
  MIN_BAR_WIDTH: 2,
  BAR_SPACING: 4,
  COLOR: { MIN_INTENSITY: 100, MAX_INTENSITY: 255, INTENSITY_RANGE: 155 },
} as const;

export const TONE_FREQUENCIES_HZ = [120, 240, 350, 500, 800, 1200, 2000, 3500] as const;

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
  grey: number;
}

/** Bars mirrored about the middle line for one frame of byte frequency data. */
export function meterBars(data: ArrayLike<number>, width: number, height: number): Bar[] {
  const c = AUDIO_CONFIG;
  const bins = data.length;
  if (bins === 0) return [];
  const barWidth = Math.max(c.MIN_BAR_WIDTH, width / bins - c.BAR_SPACING);
  const middle = height / 2;
  const bars: Bar[] = [];
  let x = 0;
  for (let i = 0; i < bins; i++) {
    const v = (data[i] ?? 0) / 255;
    const half = Math.max(c.MIN_BAR_HEIGHT, v * middle);
    bars.push({ x, y: middle - half, width: barWidth, height: half * 2, grey: Math.floor(v * c.COLOR.INTENSITY_RANGE) + c.COLOR.MIN_INTENSITY });
    x += barWidth + c.BAR_SPACING;
  }
  return bars;
}

export interface MeterSource {
  analyser: AnalyserNode;
  close(): void;
}

/**
 * An analyser fed by the microphone, or without one by a quiet tone bank. The tones go into
 * the analyser only, never to the speakers: a system-audio capture would hear them.
 */
export function openMeterSource(stream: MediaStream | null): MeterSource {
  const context = new AudioContext();
  const analyser = context.createAnalyser();
  analyser.fftSize = AUDIO_CONFIG.FFT_SIZE;
  analyser.smoothingTimeConstant = AUDIO_CONFIG.SMOOTHING;
  const oscillators: OscillatorNode[] = [];
  let timer: ReturnType<typeof setInterval> | null = null;
  if (stream) {
    context.createMediaStreamSource(stream).connect(analyser);
  } else {
    const gains = TONE_FREQUENCIES_HZ.map((hz, i) => {
      const osc = context.createOscillator();
      osc.type = i % 2 === 0 ? "sine" : "triangle";
      osc.frequency.value = hz;
      const gain = context.createGain();
      gain.gain.value = 0.01;
      osc.connect(gain).connect(analyser);
      osc.start();
      oscillators.push(osc);
      return gain;
    });
    timer = setInterval(() => {
      const now = Date.now();
      gains.forEach((gain, i) => {
        const level =
          (0.02 + Math.random() * 0.08) * (Math.sin(now / (200 + 50 * i)) * 0.5 + 0.5) +
          (Math.random() > 0.7 ? Math.random() * 0.1 : 0);
        gain.gain.linearRampToValueAtTime(level, context.currentTime + 0.05);
      });
    }, 100);
  }
  return {
    analyser,
    close: () => {
      if (timer !== null) clearInterval(timer);
      for (const osc of oscillators) {
        try {
          osc.stop();
        } catch {
          // never started
        }
      }
      void context.close().catch(() => undefined);
    },
  };
}
