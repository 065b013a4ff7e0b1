import { useEffect, useRef, useState, type ReactNode } from "react";
import { shellBridge } from "../../shell/bridge";
import { AgendaIcon, CalendarIcon, DoneIcon, FeedbackIcon, PlusIcon, SettingsIcon } from "./icons";
import { NAVIGATION, type ViewId } from "./views";

const VIEW_ICONS: Record<ViewId, () => ReactNode> = { calendar: CalendarIcon, agenda: AgendaIcon, done: DoneIcon };

export function Sidebar({
  collapsed,
  view,
  onSelectView,
  onNewTask,
  onOpenFeedback,
  onOpenSettings,
}: {
  collapsed: boolean;
  view: ViewId;
  onSelectView: (view: ViewId) => void;
  onNewTask: () => void;
  onOpenFeedback: () => void;
  onOpenSettings: () => void;
}) {
  return (
    <nav className={`sidebar${collapsed ? " is-collapsed" : ""}`} aria-label="メイン">
      <NewTaskButton collapsed={collapsed} onNewTask={onNewTask} />
      <ul className="sidebar__nav">
        {NAVIGATION.map((entry) => {
          const Icon = VIEW_ICONS[entry.id];
          return (
            <li key={entry.id}>
              <button
                type="button"
                className={`sidebar__entry${view === entry.id ? " is-active" : ""}`}
                aria-current={view === entry.id ? "page" : undefined}
                title={collapsed ? entry.label : undefined}
                aria-label={entry.label}
                onClick={() => onSelectView(entry.id)}
              >
                <Icon />
                <span className="sidebar__label">{entry.label}</span>
              </button>
            </li>
          );
        })}
      </ul>
      <div className="sidebar__bottom">
        <SidebarEntry collapsed={collapsed} label="フィードバック" icon={<FeedbackIcon />} onClick={onOpenFeedback} />
        <SidebarEntry collapsed={collapsed} label="設定" icon={<SettingsIcon />} onClick={onOpenSettings} />
      </div>
    </nav>
  );
}

function SidebarEntry({
  collapsed,
  label,
  icon,
  onClick,
}: {
  collapsed: boolean;
  label: string;
  icon: ReactNode;
  onClick: () => void;
}) {
  return (
    <button type="button" className="sidebar__entry" title={collapsed ? label : undefined} aria-label={label} onClick={onClick}>
      {icon}
      <span className="sidebar__label">{label}</span>
    </button>
  );
}

interface TipPlace {
  top: number;
  left: number;
}

/** Beside the button, outside the sidebar, whose overflow would clip it: placed on the window. */
function tipPlace(button: HTMLElement): TipPlace {
  const rect = button.getBoundingClientRect();
  return { top: rect.top + rect.height / 2, left: rect.right + 10 };
}

function NewTaskButton({ collapsed, onNewTask }: { collapsed: boolean; onNewTask: () => void }) {
  const [tip, setTip] = useState<TipPlace | null>(null);
  // In a browser Ctrl+N belongs to the browser: the hint names the shell's shortcut only.
  const shortcut = shellBridge() !== null;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setTip(null);
  }, [collapsed]);
  const shown = tip !== null && (collapsed || shortcut);
  return (
    <div className="sidebar__new-task">
      <button
        type="button"
        className="sidebar__add"
        aria-label="タスク追加"
        aria-describedby={shown ? "new-task-tip" : undefined}
        onPointerEnter={(event) => setTip(tipPlace(event.currentTarget))}
        onPointerLeave={() => setTip(null)}
        onFocus={(event) => setTip(event.currentTarget.matches(":focus-visible") ? tipPlace(event.currentTarget) : null)}
        onBlur={() => setTip(null)}
        onClick={() => {
          setTip(null);
          onNewTask();
        }}
      >
        <PlusIcon />
        <span className="sidebar__label">タスク追加</span>
      </button>
      {shown ? (
        <span id="new-task-tip" role="tooltip" className="sidebar__tip" style={{ top: tip.top, left: tip.left }}>
          {collapsed ? <span>タスク追加</span> : null}
          {shortcut ? (
            <>
              <kbd>Ctrl</kbd>
              <span className="sidebar__tip-plus">+</span>
              <kbd>N</kbd>
            </>
          ) : null}
        </span>
      ) : null}
    </div>
  );
}
