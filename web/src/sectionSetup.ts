// The first-visit set-up guide of a section: offered once per platform and section, remembered in
// local storage, and once per page session even when storage fails.
import type {DesktopPlatform, ScreenId} from './records';
import type {InterfaceState} from './state';
import type {KeyValueStorage} from './storage';

export type SetupSection = Extract<ScreenId, 'devices'|'media'>;

export function hasSectionSetup(screen: ScreenId): screen is SetupSection {
  return screen === 'devices' || screen === 'media';
}

export function sectionSetupKey(platform: DesktopPlatform, section: SetupSection): string {
  return `tessarix.section-setup-v1.${platform}.${section}`;
}

function isStored(storage: KeyValueStorage|null, key: string): boolean {
  try {
    return storage?.getItem(key) === '1';
  } catch {
    return false;
  }
}

export function claimSectionSetup(
    section: ScreenId,
    platform: DesktopPlatform,
    used: Set<string>,
    storage: KeyValueStorage|null,
    ): boolean {
  if (!hasSectionSetup(section)) return false;
  const key = sectionSetupKey(platform, section);
  if (used.has(key) || isStored(storage, key)) return false;
  used.add(key);
  try {
    storage?.setItem(key, '1');
  } catch {
    // The in-memory set still keeps the guide from opening twice in this page session.
  }
  return true;
}

// A guide never opens over another dialog, nor before the platform is known.
export function mayClaimSectionSetup(state: InterfaceState): boolean {
  if (!state.preflight?.platform) return false;
  return !(
      state.preflightManualOpen || state.settingsOpen || state.usbHelp !== null ||
      state.featureSetupOpen || state.driverGuideOpen);
}

export type SectionGuide = 'usbHelp'|'featureSetup';

// The guide that the current screen's first visit opens, if its claim succeeds now: USB help at
// its first step for Devices, the feature set-up for Screen & Camera.
export function sectionGuideToOpen(
    state: InterfaceState, used: Set<string>, storage: KeyValueStorage|null): SectionGuide|null {
  const platform = state.preflight?.platform;
  if (!platform || !mayClaimSectionSetup(state)) return null;
  if (!claimSectionSetup(state.currentScreen, platform, used, storage)) return null;
  return state.currentScreen === 'devices' ? 'usbHelp' : 'featureSetup';
}
