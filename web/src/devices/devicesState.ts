// What the Devices screen keeps in the interface state so that it survives a change of screen:
// the list's filter and search, the removal in progress and the busy flag and error of pairing.
import type {DeviceFilter} from './deviceList';

export interface DevicesView {
  filter: DeviceFilter;
  search: string;
  confirmingId: string|null;
  removingId: string|null;
  deviceError: string|null;
  pairingBusy: boolean;
  pairingError: string|null;
}

export const INITIAL_DEVICES_VIEW: DevicesView = {
  filter: 'all',
  search: '',
  confirmingId: null,
  removingId: null,
  deviceError: null,
  pairingBusy: false,
  pairingError: null,
};
