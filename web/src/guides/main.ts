// The guide overlay: two dashed lines where the card's edges fall when the panel is centred.
import { shellBridge } from "../shell/bridge";
import { trackSurface } from "../shell/surface";
import "../styles/transparent-surface.css";
import "./guides.css";

for (const side of ["left", "right"] as const) {
  const line = document.createElement("div");
  line.className = `guide-line guide-line--${side}`;
  line.dataset.shape = "";
  document.body.append(line);
}

const bridge = shellBridge();
if (bridge) trackSurface(bridge, window.__MORADUNE_CONFIG__?.surface);
