const root = document.getElementById("root");
root.textContent = "fixture";
import("./lazy-Qw3e.js").then((m) => m.show(root));
