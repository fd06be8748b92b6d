// The deck's editing operations, pure: each takes the deck as shown and answers the whole new
// deck, replacing only the touched profile and page. Whether the result is a valid deck is the
// desktop's call on save (`save_deck_config`); nothing here refuses a duplicate name or a full
// page.
import type {DeckButton, DeckPage, Profile} from '../records';

export interface Deck {
  profiles: Profile[];
  activeProfileId: string;
}

export const UNTITLED = 'Untitled';
export const COLUMN_CHOICES = [3, 4, 5, 6, 7, 8] as const;

export function activeProfile(deck: Deck): Profile|null {
  return deck.profiles.find((profile) => profile.id === deck.activeProfileId) ?? deck.profiles[0] ??
      null;
}

export function activePage(profile: Profile|null): DeckPage|null {
  if (!profile) return null;
  return profile.pages.find((page) => page.id === profile.activePageId) ?? profile.pages[0] ?? null;
}

// Removes the item at `from` and inserts it at `to`, held within the shortened list.
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  if (from < 0 || from >= list.length) return [...list];
  const rest = list.filter((_, index) => index !== from);
  const place = Math.min(Math.max(to, 0), rest.length);
  rest.splice(place, 0, list[from] as T);
  return rest;
}

// An empty field still stores a name; spaces only go out as typed, for the desktop to refuse.
export function editedName(text: string): string { return text === '' ? UNTITLED : text; }

function withProfile(deck: Deck, change: (profile: Profile) => Profile): Deck {
  const current = activeProfile(deck);
  if (!current) return deck;
  const next = change(current);
  if (next === current) return deck;
  return {
    profiles: deck.profiles.map((profile) => profile === current ? next : profile),
    activeProfileId: deck.activeProfileId,
  };
}

function withPage(deck: Deck, change: (page: DeckPage) => DeckPage): Deck {
  return withProfile(deck, (profile) => {
    const current = activePage(profile);
    if (!current) return profile;
    return {...profile, pages: profile.pages.map((page) => page === current ? change(page) : page)};
  });
}

function indexOfActivePage(profile: Profile): number {
  const page = activePage(profile);
  return page ? profile.pages.indexOf(page) : -1;
}

export function selectProfile(deck: Deck, profileId: string): Deck {
  return {profiles: deck.profiles, activeProfileId: profileId};
}

export function renameProfile(deck: Deck, text: string): Deck {
  return withProfile(deck, (profile) => ({...profile, name: editedName(text)}));
}

export function addProfile(deck: Deck, profile: Profile): Deck {
  return {profiles: [...deck.profiles, profile], activeProfileId: profile.id};
}

export function canDeleteProfile(deck: Deck): boolean { return deck.profiles.length > 1; }

export function deleteProfile(deck: Deck): Deck {
  const current = activeProfile(deck);
  if (!current || !canDeleteProfile(deck)) return deck;
  const profiles = deck.profiles.filter((profile) => profile !== current);
  return {profiles, activeProfileId: profiles[0]!.id};
}

export function selectPage(deck: Deck, pageId: string): Deck {
  return withProfile(deck, (profile) => ({...profile, activePageId: pageId}));
}

// The new page's number counts the pages before it, so after a deletion it may repeat a name.
export function nextPageName(profile: Profile): string {
  return `Page ${profile.pages.length + 1}`;
}

export function addPage(deck: Deck, makePage: (name: string) => DeckPage): Deck {
  return withProfile(deck, (profile) => {
    const page = makePage(nextPageName(profile));
    return {...profile, pages: [...profile.pages, page], activePageId: page.id};
  });
}

export function renamePage(deck: Deck, text: string): Deck {
  return withPage(deck, (page) => ({...page, name: editedName(text)}));
}

export interface Movable {
  back: boolean;
  forward: boolean;
}

export function pageMoves(profile: Profile|null): Movable {
  const index = profile ? indexOfActivePage(profile) : -1;
  return {back: index > 0, forward: index >= 0 && index < (profile?.pages.length ?? 0) - 1};
}

export function movePage(deck: Deck, step: -1|1): Deck {
  return withProfile(deck, (profile) => {
    const index = indexOfActivePage(profile);
    if (index < 0) return profile;
    return {...profile, pages: moveItem(profile.pages, index, index + step)};
  });
}

export function canDeletePage(profile: Profile|null): boolean {
  return (profile?.pages.length ?? 0) > 1;
}

export function deletePage(deck: Deck): Deck {
  return withProfile(deck, (profile) => {
    const index = indexOfActivePage(profile);
    if (index < 0 || !canDeletePage(profile)) return profile;
    const pages = profile.pages.filter((_, at) => at !== index);
    const next = pages[Math.min(index, pages.length - 1)]!;
    return {...profile, pages, activePageId: next.id};
  });
}

export function setColumns(deck: Deck, columns: number): Deck {
  return withPage(deck, (page) => ({...page, columns}));
}

export function addButton(deck: Deck, button: DeckButton): Deck {
  return withPage(deck, (page) => ({...page, buttons: [...page.buttons, button]}));
}

export function buttonMoves(page: DeckPage|null, buttonId: string|null): Movable {
  const index = page && buttonId !== null ? page.buttons.findIndex((b) => b.id === buttonId) : -1;
  return {back: index > 0, forward: index >= 0 && index < (page?.buttons.length ?? 0) - 1};
}

export function moveButton(deck: Deck, buttonId: string, step: -1|1): Deck {
  return withPage(deck, (page) => {
    const index = page.buttons.findIndex((button) => button.id === buttonId);
    if (index < 0) return page;
    return {...page, buttons: moveItem(page.buttons, index, index + step)};
  });
}

export function deleteButton(deck: Deck, buttonId: string): Deck {
  return withPage(
      deck,
      (page) => ({...page, buttons: page.buttons.filter((button) => button.id !== buttonId)}));
}

export function replaceButton(deck: Deck, next: DeckButton): Deck {
  return withPage(
      deck, (page) => ({
              ...page,
              buttons: page.buttons.map((button) => button.id === next.id ? next : button),
            }));
}

// The selection lasts only while its button stands on the active page.
export function keptSelection(deck: Deck, selected: string|null): string|null {
  if (selected === null) return null;
  const page = activePage(activeProfile(deck));
  return page?.buttons.some((button) => button.id === selected) ? selected : null;
}
