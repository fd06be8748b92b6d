export function show(root) {
  root.dataset.shown = "yes";
}
