// The short sound of a completed task. Playback never throws and is never awaited by the gesture:
// without an audio context, or once the sound failed to load, it stays silent for the document's life.

export const TASK_DONE_SOUND = "sounds/task-done.wav";
const GAIN = 0.6;

/** The part of the Web Audio API the sound uses. */
export interface SoundContext {
  readonly state: string;
  readonly destination: unknown;
  resume(): Promise<void>;
  decodeAudioData(data: ArrayBuffer): Promise<unknown>;
  createBufferSource(): { buffer: unknown; connect(node: unknown): unknown; start(): void };
  createGain(): { gain: { value: number }; connect(node: unknown): unknown };
}

export interface SoundEnvironment {
  /** A new audio context, or null when the platform has none; may throw. */
  createContext(): SoundContext | null;
  fetchSound(): Promise<ArrayBuffer>;
}

export interface SoundPlayer {
  /** Resolves once the sound has started, or was skipped. */
  play(): Promise<void>;
}

export function createSoundPlayer(env: SoundEnvironment): SoundPlayer {
  let unavailable = false;
  let context: SoundContext | null = null;
  let loading: Promise<unknown> | null = null;

  function openContext(): SoundContext | null {
    if (context || unavailable) return context;
    try {
      context = env.createContext();
    } catch {
      context = null;
    }
    if (!context) unavailable = true;
    return context;
  }

  return {
    async play() {
      const ctx = openContext();
      if (!ctx) return;
      loading ??= env.fetchSound().then((data) => ctx.decodeAudioData(data));
      let buffer: unknown;
      try {
        buffer = await loading;
      } catch {
        unavailable = true;
        context = null;
        return;
      }
      if (unavailable) return;
      if (ctx.state === "suspended") {
        try {
          await ctx.resume();
        } catch {
          return;
        }
      }
      try {
        const source = ctx.createBufferSource();
        const gain = ctx.createGain();
        gain.gain.value = GAIN;
        source.buffer = buffer;
        source.connect(gain);
        gain.connect(ctx.destination);
        source.start();
      } catch {
        // A refused start skips this play only.
      }
    },
  };
}

function browserSoundEnvironment(): SoundEnvironment {
  return {
    createContext: () => (typeof AudioContext === "function" ? (new AudioContext() as unknown as SoundContext) : null),
    async fetchSound() {
      const response = await fetch(new URL(TASK_DONE_SOUND, document.baseURI));
      if (!response.ok) throw new Error(`${TASK_DONE_SOUND}: HTTP ${response.status}`);
      return response.arrayBuffer();
    },
  };
}

let documentPlayer: SoundPlayer | undefined;

function player(): SoundPlayer {
  documentPlayer ??= createSoundPlayer(browserSoundEnvironment());
  return documentPlayer;
}

/** Plays the completion sound regardless of the preference (the settings' "試聴"). */
export function previewCompletionSound(): Promise<void> {
  return player().play();
}

/** Starts the completion sound when `soundOn`; does not wait for it. */
export function playCompletionSound(soundOn: boolean): void {
  if (soundOn) void player().play();
}
