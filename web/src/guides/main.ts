// The guide overlay: two dashed lines where the card's edges fall when the panel is centred.
import "../styles/transparent-surface.css";
import "./guides.css";

for (const side of ["left", "right"] as const) {
  const line = document.createElement("div");
  line.className = `guide-line guide-line--${side}`;
  document.body.append(line);
}
