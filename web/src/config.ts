// Build settings of the page.
import {analyticsEventsUrl} from './analytics';

// The fallback endpoint's token for a browser preview. It is no device token: the companion server
// refuses it unless a development server is set up to accept this very value.
export const DEFAULT_DEV_TOKEN = 'tessarix-dev-preview-001';

export const devToken: string = import.meta.env.VITE_TESSARIX_DEV_TOKEN || DEFAULT_DEV_TOKEN;

// The analytics service's address (HTTPS, without the events path). Empty by default: a build
// that names no service posts nothing, whatever the user chose.
export const analyticsUrl: string|null =
    analyticsEventsUrl(import.meta.env.VITE_TESSARIX_ANALYTICS_URL ?? '');
