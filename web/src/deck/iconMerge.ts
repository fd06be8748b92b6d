// The icon migration renders and stores one icon after another while the user may go on
// editing. Its result is built from the deck it started with, so only its icon changes are
// carried over, onto the deck as it is now, and only to buttons whose icon the user left alone.
import type {Profile} from '../records';

interface IconMove {
  from: string|undefined;
  to: string|undefined;
}

function iconMoves(started: Profile[], migrated: Profile[]): Map<string, IconMove> {
  const before = new Map<string, string|undefined>();
  for (const profile of started)
    for (const page of profile.pages)
      for (const button of page.buttons) before.set(button.id, button.iconAssetId);
  const moves = new Map<string, IconMove>();
  for (const profile of migrated)
    for (const page of profile.pages)
      for (const button of page.buttons) {
        const from = before.get(button.id);
        if (before.has(button.id) && from !== button.iconAssetId)
          moves.set(button.id, {from, to: button.iconAssetId});
      }
  return moves;
}

// Answers the current deck with the migrated icons in place, or null when nothing changes.
export function mergeMigratedIcons(
    started: Profile[], migrated: Profile[], current: Profile[]): Profile[]|null {
  const moves = iconMoves(started, migrated);
  let changed = false;
  const profiles = current.map((profile) => {
    let profileChanged = false;
    const pages = profile.pages.map((page) => {
      let pageChanged = false;
      const buttons = page.buttons.map((button) => {
        const move = moves.get(button.id);
        if (!move || button.iconAssetId !== move.from) return button;
        pageChanged = true;
        const {iconAssetId: _old, ...rest} = button;
        return move.to === undefined ? rest : {...rest, iconAssetId: move.to};
      });
      if (!pageChanged) return page;
      profileChanged = true;
      return {...page, buttons};
    });
    if (!profileChanged) return profile;
    changed = true;
    return {...profile, pages};
  });
  return changed ? profiles : null;
}
