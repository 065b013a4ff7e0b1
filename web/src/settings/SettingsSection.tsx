import type { ReactNode } from "react";

export function SettingsSection({
  title,
  description,
  action,
  children,
}: {
  title?: string;
  description?: ReactNode;
  /** A button beside the title, such as the one that adds an entry. */
  action?: ReactNode;
  children?: ReactNode;
}) {
  const heading = title ? <h3 className="settings-section__title">{title}</h3> : null;
  return (
    <section className="settings-section">
      {action ? (
        <div className="settings-section__header">
          {heading}
          {action}
        </div>
      ) : (
        heading
      )}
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
