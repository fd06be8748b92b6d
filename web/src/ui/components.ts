// Display pieces that several screens share: a metric tile and a service chip.
import type {Component} from './dom';
import {actAsButton, el, setAttr, setShown, setText} from './dom';

export interface MetricTileProps {
  label: string;
  value: string;
  progress?: number|null;
}

export function createMetricTile(): Component<MetricTileProps> {
  const label = el('span', {className: 'metric-label'});
  const value = el('span', {className: 'metric-value'});
  const fill = el('span', {className: 'metric-fill'});
  const bar = el('span', {className: 'metric-bar'}, [fill]);
  const element = el('div', {className: 'metric-tile'}, [label, value, bar]);
  return {
    element,
    update(props) {
      setText(label, props.label);
      setText(value, props.value);
      const progress = props.progress;
      const hasProgress = typeof progress === 'number' && !Number.isNaN(progress);
      setShown(bar, hasProgress);
      if (hasProgress) fill.style.width = `${Math.min(100, Math.max(0, progress))}%`;
    },
  };
}

export interface ServiceChipProps {
  icon: SVGElement;
  label: string;
  active: boolean;
  onClick?: () => void;
  title?: string;
}

// The icon and the click are fixed when the chip is made; label, state and tooltip follow updates.
export function createServiceChip(initial: ServiceChipProps): Component<ServiceChipProps> {
  const label = el('span', {className: 'service-chip-label'});
  const element = el('span', {className: 'service-chip'}, [initial.icon, label]);
  const onClick = initial.onClick;
  if (onClick) actAsButton(element, onClick);
  const chip: Component<ServiceChipProps> = {
    element,
    update(props) {
      setText(label, props.label);
      element.classList.toggle('active', props.active);
      setAttr(element, 'title', onClick ? (props.title ?? null) : null);
    },
  };
  chip.update(initial);
  return chip;
}
