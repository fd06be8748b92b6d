// The records of computer link as the desktop commands answer them: links, the arrangement of
// screens, reachability, cursor sharing, display topologies and the computers found nearby.
// They arrive from outside the page; the screen reads them defensively where it uses them.

export interface LinkedComputer {
  id: string;
  name: string;
  // A stored link's IP address, or a connection text for a computer that is no stored link.
  address: string;
  // Empty for a computer that is no stored link of this one.
  fingerprint: string;
}

// One linked computer's screen; units are this computer's screen, y grows downward.
export interface ComputerPlacement {
  id: string;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  enabled: boolean;
}

export interface ComputerLayout {
  computers: ComputerPlacement[];
}

// Computer id to whether that computer is reachable now.
export type ConnectionMap = Record<string, boolean>;

export interface ComputerCaptureStatus {
  enabled: boolean;
  activeComputerId: string|null;
  error?: string|null;
}

export interface DisplayMonitor {
  id: number;
  kind: string;
  primary: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
  pixelWidth: number;
  pixelHeight: number;
}

export interface DisplayTopology {
  width: number;
  height: number;
  monitors: DisplayMonitor[];
  supportsMacosGestures?: boolean;
}

export interface DisplayTopologies {
  local?: DisplayTopology;
  peers: Record<string, DisplayTopology>;
}

export interface NearbyComputer {
  id: string;
  name: string;
  address: string;
  fingerprint: string;
}

export const EMPTY_LAYOUT: ComputerLayout = {
  computers: []
};
export const CAPTURE_OFF: ComputerCaptureStatus = {
  enabled: false,
  activeComputerId: null
};
