// What the application says about itself.
import { invoke } from './core';

export function getName(): Promise<string> {
  return invoke<string>('plugin:app|name');
}
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
export function getIdentifier(): Promise<string> {
  return invoke<string>('plugin:app|identifier');
}
// The version of the platform under the application.
export function getRuntimeVersion(): Promise<string> {
  return invoke<string>('plugin:app|runtime_version');
}
// null: not installed from a package bundle.
export function getBundleType(): Promise<string | null> {
  return invoke<string | null>('plugin:app|bundle_type');
}
