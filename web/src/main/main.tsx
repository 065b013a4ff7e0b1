import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { appConfig } from "../shell/config";
import { ConnectingScreen } from "./ConnectingScreen";
import "../styles/base.css";

const root = document.getElementById("root");
if (!root) throw new Error("index.html has no #root element");

createRoot(root).render(
  <StrictMode>
    <ConnectingScreen config={appConfig()} />
  </StrictMode>,
);
