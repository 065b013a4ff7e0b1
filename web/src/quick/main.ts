// The quick panel's view mounts here; until then the panel stays an empty, see-through surface.
import "../styles/transparent-surface.css";
