// The OBS connection dialog's texts without the DOM: the status card, the message line's tone,
// and the guide of each platform (menu drawing, walkthrough, tips) as runs of styled text.
import type {DesktopPlatform, ObsState} from '../records';

export type GuidePlatform = DesktopPlatform;

// A run of text: plain, bold, emphasised or code. A paragraph is a list of runs.
export interface Run {
  text: string;
  style?: 'bold'|'em'|'code';
}

const bold = (text: string): Run => ({text, style: 'bold'});
const em = (text: string): Run => ({text, style: 'em'});
const code = (text: string): Run => ({text, style: 'code'});
const plain = (text: string): Run => ({text});

export const DEFAULT_OBS_HOST = '127.0.0.1';
export const DEFAULT_OBS_PORT = 4455;

export interface PlatformChoice {
  platform: GuidePlatform;
  label: string;
}

export const PLATFORM_CHOICES: readonly PlatformChoice[] = [
  {platform: 'macos', label: '\uF8FF Mac'},
  {platform: 'windows', label: '⊞ Win'},
  {platform: 'linux', label: 'Linux'},
];

export type StatusTag = 'RECORDING'|'STREAMING'|'READY'|'OFFLINE';

export function obsStatusTag(obs: ObsState|undefined): StatusTag {
  if (obs?.isRecording === true) return 'RECORDING';
  if (obs?.isStreaming === true) return 'STREAMING';
  if (obs?.isConnected === true) return 'READY';
  return 'OFFLINE';
}

export function obsStatusTitle(obs: ObsState|undefined): string {
  return obs?.isConnected === true ? 'OBS Studio Connected' : 'OBS Studio Disconnected';
}

// {host} and {port} are the form's fields as they stand, the port "4455" while its field is empty.
export function obsStatusLine(obs: ObsState|undefined, host: string, port: string): string {
  const shownPort = port === '' ? String(DEFAULT_OBS_PORT) : port;
  if (obs?.isConnected !== true) {
    return `Tessarix automatically connects to OBS Studio when WebSocket server is enabled on port ${
        shownPort}.`;
  }
  const scene = typeof obs.currentScene === 'string' && obs.currentScene !== '' ?
      ` Active scene: "${obs.currentScene}".` :
      ' Ready to receive deck actions.';
  return `Connected via local WebSocket on ${host}:${shownPort}.${scene}`;
}

export function saveMessageIsError(message: string): boolean {
  return message.includes('Failed') || message.includes('error');
}

export interface MenuDrawing {
  line: Run[];
  // None on macOS, whose menu lives in the system menu bar.
  titleBar: string|null;
  strip: string[];
}

const MENU_STRIP =
    ['File', 'Edit', 'View', 'Docks', 'Profile', 'Scene Collection', 'Tools ▾', 'Help'];
export const TOOLS_MENU_ITEM = 'Tools ▾';
export const TOOLS_MENU = {
  dimmed: 'Auto-Configuration Wizard',
  marked: 'WebSocket Server Settings...'
};

export interface WalkthroughStep {
  lead: string;
  text: Run[];
}

export interface Tip {
  title: string;
  text: Run[];
}

export interface PlatformGuide {
  menuHeading: string;
  menuPill: string;
  menu: MenuDrawing;
  walkthroughHeading: string;
  steps: WalkthroughStep[];
  tipsHeading: string;
  tips: Tip[];
}

const OPEN_SETTINGS_LEAD = 'Open WebSocket Server Settings';

const ENABLE_STEP: WalkthroughStep = {
  lead: 'Enable Server on Port 4455',
  text: [
    plain('Check "'),
    bold('Enable WebSocket server'),
    plain('" and confirm Server Port is '),
    code('4455'),
    plain('. Enter your OBS WebSocket password if authentication is enabled, then click '),
    bold('Apply'),
    plain('.'),
  ],
};

export const PLATFORM_GUIDES: Record<GuidePlatform, PlatformGuide> = {
  windows: {
    menuHeading: 'Where to Find Menu on Windows',
    menuPill: 'OBS Window Ribbon',
    menu: {
      line: [
        plain('Located '),
        bold('directly inside the top of the OBS Studio window'),
        plain(' below the title bar:'),
      ],
      titleBar: 'OBS 30.x (64-bit, windows)',
      strip: MENU_STRIP,
    },
    walkthroughHeading: 'Windows Setup Walkthrough',
    steps: [
      {
        lead: 'Launch OBS Studio for Windows',
        text: [
          plain(
              'Open OBS Studio from the Start Menu or desktop shortcut. Ensure OBS Studio is v28.0 or newer (WebSocket is built-in).')
        ],
      },
      {
        lead: OPEN_SETTINGS_LEAD,
        text: [
          plain(
              'In the menu ribbon at the top of the OBS window, select Tools → WebSocket Server Settings (or click Settings in the Controls dock at bottom right).')
        ],
      },
      ENABLE_STEP,
    ],
    tipsHeading: 'Windows System Tips',
    tips: [
      {
        title: 'Windows Defender Firewall:',
        text: [
          plain(
              ' When enabling WebSocket server for the first time, Windows Firewall may prompt. Check "'),
          em('Private networks'),
          plain('" and click "'),
          em('Allow access'),
          plain('".'),
        ],
      },
      {
        title: 'Administrator Mode for Anti-Cheat Games:',
        text: [
          plain(
              ' If capturing fullscreen games protected by anti-cheat (DirectX 11/12/Vulkan), right-click your OBS shortcut and choose "'),
          em('Run as administrator'),
          plain('".'),
        ],
      },
    ],
  },
  macos: {
    menuHeading: 'Where to Find Menu on macOS',
    menuPill: 'macOS System Menu Bar',
    menu: {
      line: [
        plain('Look at the '),
        bold('very top edge of your monitor screen'),
        plain(' (outside the OBS application window):'),
      ],
      titleBar: null,
      strip: ['\uF8FF', 'OBS Studio', ...MENU_STRIP],
    },
    walkthroughHeading: 'macOS Setup Walkthrough',
    steps: [
      {
        lead: 'Launch OBS Studio for Mac',
        text: [
          plain(
              'Open /Applications/OBS.app or launch via Spotlight (Cmd + Space). Ensure OBS Studio is v28.0 or newer (WebSocket is built-in).')
        ],
      },
      {
        lead: OPEN_SETTINGS_LEAD,
        text: [
          plain(
              'In the macOS System Menu Bar at the very top of your screen, select Tools → WebSocket Server Settings (or press ⌘ , to open Settings).')
        ],
      },
      ENABLE_STEP,
    ],
    tipsHeading: 'macOS System Tips',
    tips: [
      {
        title: 'macOS Security Permissions:',
        text: [
          plain(' In '),
          em('System Settings → Privacy & Security'),
          plain(', ensure OBS Studio has '),
          code('Screen Recording'),
          plain(' and '),
          code('Microphone'),
          plain(' permissions enabled.'),
        ],
      },
      {
        title: 'Desktop Audio Capture:',
        text: [
          plain(' On macOS Ventura 13+, add a '),
          em('macOS Screen Capture Audio'),
          plain(
              ' source in OBS to capture system or game audio directly without third-party virtual audio cables.'),
        ],
      },
    ],
  },
  linux: {
    menuHeading: 'Where to Find Menu on Linux',
    menuPill: 'Linux OBS Studio Window',
    menu: {
      line: [
        plain('In the '),
        bold('OBS Studio application window'),
        plain(', open its Tools menu:'),
      ],
      titleBar: 'OBS Studio (Linux)',
      strip: MENU_STRIP,
    },
    walkthroughHeading: 'Linux Setup Walkthrough',
    steps: [
      {
        lead: 'Launch OBS Studio on Linux',
        text: [
          plain(
              'Launch OBS Studio from your applications menu or desktop launcher. OBS Studio 28 and newer include WebSocket support by default.')
        ],
      },
      {
        lead: OPEN_SETTINGS_LEAD,
        text: [
          plain(
              'In the OBS Studio window, select Tools → WebSocket Server Settings. If the item is missing, use an OBS build that includes obs-websocket.')
        ],
      },
      ENABLE_STEP,
    ],
    tipsHeading: 'Linux System Tips',
    tips: [
      {
        title: 'WebSocket Availability:',
        text: [
          plain(
              ' OBS Studio 28 and newer include obs-websocket by default. Some Linux distribution builds may package different features, so check the Tools menu if the server settings are missing.')
        ],
      },
      {
        title: 'Keep the Connection Local:',
        text: [
          plain(' Tessarix connects to OBS on this computer at '),
          code('127.0.0.1:4455'),
          plain('. Keep authentication enabled if you configure OBS to listen beyond localhost.'),
        ],
      },
    ],
  },
};

export const DECK_ACTION_CARDS: ReadonlyArray<{title: string; text: string}> = [
  {
    title: 'Switch Scene',
    text: 'Change between gaming, camera, or intermission scenes with 1 tap.'
  },
  {
    title: 'Toggle Source',
    text: 'Show or hide webcam overlays, browser alerts, or sponsor graphics.'
  },
  {
    title: 'Recording & Streaming',
    text: 'Start/stop recordings and live broadcasts with live visual tally indicator.',
  },
  {
    title: 'Audio Mute Toggle',
    text: 'Quickly mute/unmute your microphone or desktop audio capture.'
  },
];

// The plain text of a paragraph, as a reader hears it.
export function runsText(runs: readonly Run[]): string {
  return runs.map((run) => run.text).join('');
}
