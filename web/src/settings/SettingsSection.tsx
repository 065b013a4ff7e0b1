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

/** A failure shown in red under the control that caused it; nothing while there is none. */
export function ErrorLine({ message }: { message: string | null | undefined }) {
  return message ? (
    <p className="settings-error" role="alert">
      {message}
    </p>
  ) : null;
}
