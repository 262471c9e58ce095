import { createRoot } from "react-dom/client";
import { LauncherApp } from "./LauncherApp";
import "./index.css";

// No StrictMode: its doubled effects would run each mount flow twice.
createRoot(document.getElementById("root")!).render(<LauncherApp />);
