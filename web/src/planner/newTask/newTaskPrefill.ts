/** "6/12 9:05 " for a timed start, "6/12 " for an all-day one: the syntax reads the date, the user types the title. */
export function newTaskPrefill(at: number, allDay: boolean): string {
  const date = new Date(at);
  const day = `${date.getMonth() + 1}/${date.getDate()}`;
  if (allDay) return `${day} `;
  return `${day} ${date.getHours()}:${String(date.getMinutes()).padStart(2, "0")} `;
}
