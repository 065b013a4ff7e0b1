import type { ReactNode } from "react";

export function SettingsSection({ title, description, children }: { title?: string; description?: ReactNode; children?: ReactNode }) {
  return (
    <section className="settings-section">
      {title ? <h3 className="settings-section__title">{title}</h3> : null}
      {description ? <p className="settings-section__description">{description}</p> : null}
      {children}
    </section>
  );
}
