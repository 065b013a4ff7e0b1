// The guide overlay draws its lines here; until then it stays an empty, see-through surface.
import "../styles/transparent-surface.css";
