import type { CSSProperties } from "react";
import { glowGradient, glowMaskUrl } from "./markGlow";
import "./program-mark.css";

const asset = (name: string) => `${import.meta.env.BASE_URL}brand/${name}`;

const glowStyle = {
  "--mark-glow": glowGradient("var(--color-mark-glow-primary)", "var(--color-mark-glow-accent)"),
  maskImage: glowMaskUrl(),
  WebkitMaskImage: glowMaskUrl(),
} as CSSProperties;

/** The program's tile with its mark; `glow` adds the slow sweep of the sign-in screen. */
export function ProgramMark({ size = 72, glow = false }: { size?: number; glow?: boolean }) {
  return (
    <span className="program-mark" style={{ width: size, height: size, borderRadius: (size * 34) / 144 }} aria-hidden="true">
      <img className="program-mark__tile program-mark__tile--light" src={asset("tile-light.svg")} alt="" />
      <img className="program-mark__tile program-mark__tile--dark" src={asset("tile-dark.svg")} alt="" />
      {glow ? <span className="program-mark__glow" style={glowStyle} /> : null}
      <img className="program-mark__mark" src={asset("mark.svg")} alt="" />
    </span>
  );
}
