// The planner's parts that load after its first screen (see deferredPart).

import { deferredPart } from "./deferredPart";

export const AgendaView = deferredPart(() => import("../agenda/AgendaView").then((m) => m.AgendaView));
export const CompletedView = deferredPart(() => import("../completed/CompletedView").then((m) => m.CompletedView));
export const TaskEditorDialog = deferredPart(() => import("../editor/TaskEditorDialog").then((m) => m.TaskEditorDialog));
export const FeedbackDialog = deferredPart(() => import("../feedback/FeedbackDialog").then((m) => m.FeedbackDialog));
export const NewTaskDialog = deferredPart(() => import("../newTask/NewTaskDialog").then((m) => m.NewTaskDialog));
export const SettingsDialog = deferredPart(() => import("../../settings/SettingsDialog").then((m) => m.SettingsDialog));

/** Loads every deferred part, most likely first: the user's next step finds its code there. */
export function preloadDeferredParts(): void {
  for (const part of [TaskEditorDialog, NewTaskDialog, AgendaView, CompletedView, SettingsDialog, FeedbackDialog])
    part.preload().catch((error: unknown) => console.error("[planner] a part of the planner did not load", error));
}
