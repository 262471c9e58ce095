import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LauncherApp } from "./LauncherApp";
import { MainScreenStandIn } from "./MainScreenStandIn";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <LauncherApp />
    <MainScreenStandIn />
  </StrictMode>,
);
