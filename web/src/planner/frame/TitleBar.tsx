import type { CSSProperties } from "react";
import type { AppConfig } from "../../shell/config";
import { UpdateReadyButton, useUpdateRoutine } from "../../update/UpdateReadyButton";
import { RunningTask } from "../workTimer/RunningTask";
import { useWorkTimer } from "../workTimer/useWorkTimer";
import { BusyLabelSlot } from "./BusyLabel";
import { SidebarIcon } from "./icons";
import { ENVIRONMENT_BADGES } from "./views";

/** Room for the window buttons where the shell says they sit, over the content. */
function buttonRoom(buttons: AppConfig["windowButtons"]): CSSProperties {
  const base = 12;
  if (buttons.side === "left") return { paddingLeft: buttons.width + base };
  if (buttons.side === "right") return { paddingRight: buttons.width + base };
  return {};
}

export function TitleBar({
  config,
  collapsed,
  onToggleSidebar,
}: {
  config: AppConfig;
  collapsed: boolean;
  onToggleSidebar: () => void;
}) {
  const label = collapsed ? "サイドバーを開く" : "サイドバーを畳む";
  const badge = config.environment === "production" ? null : ENVIRONMENT_BADGES[config.environment];
  useUpdateRoutine();
  const timer = useWorkTimer();
  return (
    <header className="title-bar" data-drag-region="" style={buttonRoom(config.windowButtons)} data-testid="title-bar">
      <button type="button" className="title-bar__toggle" aria-label={label} title={label} onClick={onToggleSidebar}>
        <SidebarIcon />
      </button>
      <div className="title-bar__middle">
        <RunningTask onStop={timer.stop} />
      </div>
      <div className="title-bar__end">
        {badge ? (
          <span className={`title-bar__badge title-bar__badge--${badge.tone}`} title={badge.tooltip}>
            {badge.text}
          </span>
        ) : null}
        <BusyLabelSlot />
        <UpdateReadyButton />
      </div>
    </header>
  );
}
