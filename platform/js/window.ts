// The page's window: controls and read-only queries. A handle is only a label; the current
// window's handle carries none, so the host acts on the window that makes the call.
import { invoke } from './core';

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export class AppWindow {
  constructor(readonly label?: string) {}

  private call<T>(command: string): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, this.label === undefined ? {} : { label: this.label });
  }

  minimize(): Promise<void> {
    return this.call('minimize');
  }
  close(): Promise<void> {
    return this.call('close');
  }
  startDragging(): Promise<void> {
    return this.call('start_dragging');
  }
  // Only a resizable window changes.
  toggleMaximize(): Promise<void> {
    return this.call('internal_toggle_maximize');
  }
  center(): Promise<void> {
    return this.call('center');
  }
  title(): Promise<string> {
    return this.call('title');
  }
  isResizable(): Promise<boolean> {
    return this.call('is_resizable');
  }
  isDecorated(): Promise<boolean> {
    return this.call('is_decorated');
  }
  isMaximized(): Promise<boolean> {
    return this.call('is_maximized');
  }
  isMinimized(): Promise<boolean> {
    return this.call('is_minimized');
  }
  isVisible(): Promise<boolean> {
    return this.call('is_visible');
  }
  isFocused(): Promise<boolean> {
    return this.call('is_focused');
  }
  isFullscreen(): Promise<boolean> {
    return this.call('is_fullscreen');
  }
  scaleFactor(): Promise<number> {
    return this.call('scale_factor');
  }
  innerSize(): Promise<PhysicalSize> {
    return this.call('inner_size');
  }
  outerSize(): Promise<PhysicalSize> {
    return this.call('outer_size');
  }
  innerPosition(): Promise<PhysicalPosition> {
    return this.call('inner_position');
  }
  outerPosition(): Promise<PhysicalPosition> {
    return this.call('outer_position');
  }
}

// Asks the host for nothing.
export function getCurrentWindow(): AppWindow {
  return new AppWindow();
}
