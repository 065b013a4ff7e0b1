// One drag of the panel by its card: the window follows the pointer at once, while the snap line
// and the guides are prepared on the side; the release hides the guides and remembers the place.

import type { PanelShell } from "./panelShell";
import { dragPosition, snapLine, toLogical, type Point } from "./snap";

export const GUIDES_LABEL = "guides";

export interface DragEvents {
  /** Calls back with the screen coordinates of every move; answers the unsubscription. */
  onMove(callback: (point: Point) => void): () => void;
  onRelease(callback: () => void): () => void;
}

const ignore = () => {};

/** Starts at the press's screen point; resolves when the release has been handled. */
export function runSnapDrag(shell: PanelShell, start: Point, events: DragEvents): Promise<void> {
  let current = start;
  let origin: Point | undefined;
  let snap: number | undefined;
  let scale = 1;
  let ended = false;

  const position = async () => {
    const target = dragPosition(origin, start, current, snap);
    if (target) await shell.setPosition({ x: target.x * scale, y: target.y * scale });
  };

  const prepare = async () => {
    scale = await shell.scaleFactor();
    const [outer, size] = await Promise.all([shell.outerPosition(), shell.outerSize()]);
    if (ended) return;
    origin = { x: outer.x / scale, y: outer.y / scale };
    const width = size.width / scale;
    const monitor = await shell.currentMonitor();
    if (ended || !monitor) return;
    const area = toLogical(monitor.rect, monitor.scale);
    snap = snapLine(area, width);
    await shell.setPosition({ x: snap * scale, y: area.y * scale }, GUIDES_LABEL);
    await shell.setSize({ width: width * scale, height: area.height * scale }, GUIDES_LABEL);
    if (ended) return;
    await shell.showGuides();
  };

  return new Promise((finished) => {
    const stopMoves = events.onMove((point) => {
      current = point;
      position().catch(ignore);
    });
    const stopRelease = events.onRelease(() => {
      ended = true;
      stopMoves();
      stopRelease();
      shell.hideGuides().catch(ignore);
      position()
        .catch(ignore)
        .then(() => shell.rememberPosition().catch(ignore))
        .then(() => finished());
    });
    prepare().catch(ignore);
  });
}
