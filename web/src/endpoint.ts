// Where the companion server of this computer listens, and the addresses built from it.
import type {Invoke} from './bridge';
import type {ServerEndpoint} from './records';

export function fallbackEndpoint(token: string): ServerEndpoint {
  return {
    baseUrl: 'http://localhost:4177',
    wsUrl: 'ws://localhost:4177/ws',
    desktopName: 'This computer',
    authToken: token,
    lanAddresses: [],
  };
}

// Only a page outside the desktop shell fails here; it previews against a development server.
export async function loadEndpoint(invoke: Invoke, token: string): Promise<ServerEndpoint> {
  try {
    return await invoke<ServerEndpoint>('server_endpoint', {});
  } catch {
    return fallbackEndpoint(token);
  }
}

export function socketUrl(endpoint: ServerEndpoint): string {
  return `${endpoint.wsUrl}?token=${encodeURIComponent(endpoint.authToken)}`;
}

export function assetUrl(endpoint: ServerEndpoint|null, assetId: string): string|null {
  if (!endpoint) return null;
  return `${endpoint.baseUrl}/assets/${encodeURIComponent(assetId)}?token=${
      encodeURIComponent(endpoint.authToken)}`;
}
