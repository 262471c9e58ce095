// Addresses to the desktop's default handler, within the opener's scope.
import { invoke } from './core';

export function openUrl(url: string | URL, openWith?: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url: String(url), with: openWith });
}

export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>('plugin:opener|reveal_item_in_dir', { path });
}
