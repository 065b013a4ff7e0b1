// The "一般" page: theme, time display, week start, the completion sound, the ring of actual
// time, the quick-entry shortcut and software updates. Every control writes its preference at once.

import { useState, type ReactNode } from "react";
import { previewCompletionSound } from "../domain/completionSound";
import { useWorkSpans } from "../domainReact/useWorkSpans";
import { documentThemeEnvironment, localPreferences, showsActualRing, usePreference, writeTheme, type ThemePreference } from "../prefs";
import { THEME_CHOICES, TIME_FORMAT_CHOICES, WEEK_START_CHOICES } from "./generalOptions";
import { MonitorIcon, MoonIcon, SpeakerIcon, SunIcon } from "./icons";
import { Segmented } from "./Segmented";
import { SettingsSection } from "./SettingsSection";
import { ShortcutSection } from "./ShortcutSection";
import { UpdateSection } from "../update/UpdateSection";

const THEME_ICONS: Record<ThemePreference, ReactNode> = { system: <MonitorIcon />, light: <SunIcon />, dark: <MoonIcon /> };

export function GeneralPage() {
  const preferences = localPreferences();
  const [theme, setTheme] = useState(() => preferences.theme.read());
  const timeFormat = usePreference(preferences.timeFormat);
  const weekStart = usePreference(preferences.weekStart);
  const sound = usePreference(preferences.sound);
  const actualRing = usePreference(preferences.actualRing);
  const { spans } = useWorkSpans();

  const chooseTheme = (value: ThemePreference) => {
    writeTheme(documentThemeEnvironment(preferences), value);
    setTheme(value);
  };

  return (
    <div className="settings-sections">
      <SettingsSection title="テーマ">
        <Segmented label="テーマ" choices={THEME_CHOICES} value={theme} onChoose={chooseTheme} icons={THEME_ICONS} />
      </SettingsSection>
      <SettingsSection title="時刻表示">
        <Segmented label="時刻表示" choices={TIME_FORMAT_CHOICES} value={timeFormat} onChoose={(value) => preferences.timeFormat.write(value)} />
      </SettingsSection>
      <SettingsSection title="週の始まり">
        <Segmented label="週の始まり" choices={WEEK_START_CHOICES} value={weekStart} onChoose={(value) => preferences.weekStart.write(value)} />
      </SettingsSection>
      <SettingsSection title="効果音" description="タスクを完了したときに短い音を鳴らします。">
        <div className="settings-row">
          <label className="settings-toggle">
            <input type="checkbox" role="switch" checked={sound} onChange={(event) => preferences.sound.write(event.target.checked)} />
            <span>完了の音を鳴らす</span>
          </label>
          <button type="button" className="settings-button" onClick={() => void previewCompletionSound()}>
            <SpeakerIcon />
            試聴
          </button>
        </div>
      </SettingsSection>
      <SettingsSection title="実績の輪" description="実際に取り組んだ時間を、カレンダーの日付の輪の内側に表示します。">
        <label className="settings-toggle">
          <input
            type="checkbox"
            role="switch"
            checked={showsActualRing(actualRing, spans.length > 0)}
            onChange={(event) => preferences.actualRing.write(event.target.checked ? "on" : "off")}
          />
          <span>実績の輪を表示する</span>
        </label>
      </SettingsSection>
      <ShortcutSection />
      <UpdateSection />
    </div>
  );
}
