import { ReminderSchedulers } from "../../reminders";
import { useSession } from "../../session/SessionProvider";
import { SignInScreen } from "../../session/SignInScreen";
import { useSignInStateReport } from "../../shell/signInReporter";
import { BusyLabelProvider } from "./BusyLabel";
import { MainFrame } from "./MainFrame";

/** The planner for a signed-in user, the sign-in screen for everyone else. */
export function RootGate() {
  const { state } = useSession();
  useSignInStateReport(state.status);
  if (state.status !== "signed-in") return <SignInScreen />;
  return (
    <BusyLabelProvider>
      <ReminderSchedulers />
      <MainFrame />
    </BusyLabelProvider>
  );
}
