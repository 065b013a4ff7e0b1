import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { requireDist } from "./static-server";

export interface Daemon {
  /** http://127.0.0.1:PORT, without a trailing slash. */
  url: string;
  /** The daemon's SQLite file, for tests that look at what it stored. */
  databasePath: string;
  stop(): Promise<void>;
  /** Ends the process with `signal` and starts it again on the same port and data. */
  restart(signal?: NodeJS.Signals): Promise<void>;
  /** Stops the process where it is (SIGSTOP): its sockets stay open and nothing is answered. */
  pause(): void;
  /** Lets a paused process go on (SIGCONT). */
  resume(): void;
  /** With `movableClock`: moves the daemon's wall clock `ms` further on from the real time (it keeps running). */
  moveClock(ms: number): void;
}

const BINARY = resolve(import.meta.dirname, "../../build/server/moradune-server");

export interface DaemonOptions {
  /** More command-line options, such as the Google endpoints of a stand-in. */
  args?: readonly string[];
  /** More environment variables, for settings read from the environment only (client secrets). */
  env?: Readonly<Record<string, string>>;
  /**
   * Runs the daemon under libfaketime so that `moveClock` can move the time its functions stamp
   * records with; its timers (the monotonic clock) keep the real time.
   */
  movableClock?: boolean;
}

const FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

function clockEnvironment(clockFile: string): Record<string, string> {
  if (!existsSync(FAKETIME_LIBRARY)) throw new Error(`${FAKETIME_LIBRARY} is missing: install libfaketime (scripts/bootstrap)`);
  writeFileSync(clockFile, "+0\n");
  return {
    LD_PRELOAD: FAKETIME_LIBRARY,
    FAKETIME_TIMESTAMP_FILE: clockFile,
    // Read the file on every call, so a move takes effect at once.
    FAKETIME_NO_CACHE: "1",
    FAKETIME_DONT_FAKE_MONOTONIC: "1",
  };
}

/** The real backend daemon on a free port with a fresh database, serving the built documents. */
export async function startDaemon(options: DaemonOptions = {}): Promise<Daemon> {
  if (!existsSync(BINARY)) {
    throw new Error(`${BINARY} is missing: build the backend first (make, or cmake --build build --target moradune-server)`);
  }
  const dir = mkdtempSync(join(tmpdir(), "moradune-e2e-"));
  const clockFile = join(dir, "clock.rc");
  let clockOffsetMs = 0;
  const clockEnv = options.movableClock ? clockEnvironment(clockFile) : {};
  const extra = { args: options.args ?? [], env: { ...options.env, ...clockEnv } };
  let running = await launch(dir, "127.0.0.1:0", extra);
  const end = async (signal: NodeJS.Signals) => {
    if (running.child.exitCode !== null || running.child.signalCode !== null) return;
    const exited = new Promise((done) => running.child.once("exit", done));
    running.child.kill(signal);
    await exited;
  };
  return {
    url: running.url,
    databasePath: join(dir, "moradune.db"),
    stop: async () => {
      await end("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    },
    restart: async (signal = "SIGTERM") => {
      await end(signal);
      running = await launch(dir, new URL(running.url).host, extra);
    },
    pause: () => void running.child.kill("SIGSTOP"),
    resume: () => void running.child.kill("SIGCONT"),
    moveClock: (ms: number) => {
      if (!options.movableClock) throw new Error("moveClock needs a daemon started with movableClock");
      clockOffsetMs += ms;
      writeFileSync(clockFile, `${clockOffsetMs >= 0 ? "+" : ""}${(clockOffsetMs / 1000).toFixed(3)}\n`);
    },
  };
}

function launch(
  dir: string,
  listen: string,
  extra: { args: readonly string[]; env: Readonly<Record<string, string>> },
): Promise<{ child: ChildProcess; url: string }> {
  const args = ["--listen", listen, "--db", `sqlite:${join(dir, "moradune.db")}`, "--web-root", requireDist(), "--log-level", "warn", ...extra.args];
  return spawnListening("the daemon", BINARY, args, extra.env);
}

/** Starts a program that prints "listening on http://…" once ready, and answers that address. */
export async function spawnListening(
  name: string,
  binary: string,
  args: readonly string[],
  env: Readonly<Record<string, string>> = {},
): Promise<{ child: ChildProcess; url: string }> {
  const child: ChildProcess = spawn(binary, args, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...env } });
  let output = "";
  const url = await new Promise<string>((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`${name} did not start within 15 s:\n${output}`)), 15_000);
    const read = (chunk: Buffer) => {
      output += chunk.toString();
      const match = /listening on (http:\/\/[^\s,]+)/.exec(output);
      if (match?.[1]) {
        clearTimeout(timer);
        done(match[1].replace(/\/+$/, ""));
      }
    };
    child.stdout?.on("data", read);
    child.stderr?.on("data", read);
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`${name} exited with ${code} before listening:\n${output}`));
    });
  });
  return { child, url };
}
