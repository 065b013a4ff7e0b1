import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { createSoundPlayer, type SoundContext, type SoundEnvironment } from "./completionSound";

function fakeContext(state: string, resume: () => Promise<void> = async () => {}) {
  const started: number[] = [];
  const gains: { value: number }[] = [];
  const context: SoundContext & { state: string } = {
    state,
    destination: "speakers",
    resume: vi.fn(resume),
    decodeAudioData: vi.fn(async () => "decoded"),
    createBufferSource: () => ({ buffer: null, connect: () => undefined, start: () => void started.push(1) }),
    createGain: () => {
      const gain = { gain: { value: 1 }, connect: () => undefined };
      gains.push(gain.gain);
      return gain;
    },
  };
  return { context, started, gains };
}

function environment(createContext: SoundEnvironment["createContext"], fetchSound = async () => new ArrayBuffer(8)) {
  return { createContext: vi.fn(createContext), fetchSound: vi.fn(fetchSound) };
}

describe("completion sound", () => {
  it("loads once for concurrent first plays and plays each at gain 0.6", async () => {
    const { context, started, gains } = fakeContext("running");
    const env = environment(() => context);
    const player = createSoundPlayer(env);
    await Promise.all([player.play(), player.play()]);
    await player.play();
    expect(env.createContext).toHaveBeenCalledTimes(1);
    expect(env.fetchSound).toHaveBeenCalledTimes(1);
    expect(started).toHaveLength(3);
    expect(gains.map((gain) => gain.value)).toEqual([0.6, 0.6, 0.6]);
  });

  it.each<[string, SoundEnvironment["createContext"]]>([
    ["no audio context", () => null],
    [
      "a context that cannot be made",
      () => {
        throw new Error("NotSupportedError");
      },
    ],
  ])("stays silent for good with %s", async (_name, createContext) => {
    const env = environment(createContext);
    const player = createSoundPlayer(env);
    await player.play();
    await player.play();
    expect(env.createContext).toHaveBeenCalledTimes(1);
    expect(env.fetchSound).not.toHaveBeenCalled();
  });

  it("stays silent for good after a failed load", async () => {
    const { context, started } = fakeContext("running");
    const env = environment(() => context, async () => Promise.reject(new Error("404")));
    const player = createSoundPlayer(env);
    await Promise.all([player.play(), player.play()]);
    await player.play();
    expect(env.fetchSound).toHaveBeenCalledTimes(1);
    expect(env.createContext).toHaveBeenCalledTimes(1);
    expect(started).toHaveLength(0);
  });

  it("resumes a suspended context, and a failed resume skips only that play", async () => {
    let refuse = true;
    const { context, started } = fakeContext("suspended", async () => {
      if (refuse) throw new Error("not allowed");
    });
    const player = createSoundPlayer(environment(() => context));
    await player.play();
    expect(started).toHaveLength(0);
    refuse = false;
    await player.play();
    expect(context.resume).toHaveBeenCalledTimes(2);
    expect(started).toHaveLength(1);
  });

  it("ships the sound as 0.32 s of 16-bit mono PCM at 44100 Hz", () => {
    const file = readFileSync(resolve(import.meta.dirname, "../../public/sounds/task-done.wav"));
    const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
    const text = (offset: number) => file.subarray(offset, offset + 4).toString("ascii");
    expect([text(0), text(8), text(12), text(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect({
      format: view.getUint16(20, true),
      channels: view.getUint16(22, true),
      rate: view.getUint32(24, true),
      bits: view.getUint16(34, true),
      seconds: view.getUint32(40, true) / 2 / 44100,
    }).toEqual({ format: 1, channels: 1, rate: 44100, bits: 16, seconds: 0.32 });
    expect(file.byteLength).toBe(44 + view.getUint32(40, true));
  });
});
