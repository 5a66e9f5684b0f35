import { defined, invoke } from './core';

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
}

export interface ConfirmOptions extends MessageOptions {
  okLabel?: string;
  cancelLabel?: string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await invoke(
    'plugin:dialog|message',
    defined({ message: text, title: options.title, kind: options.kind, buttons: 'Ok' }),
  );
}

async function twoButtons(text: string, options: ConfirmOptions, ok: string, cancel: string): Promise<boolean> {
  const answer = await invoke<unknown>(
    'plugin:dialog|message',
    defined({
      message: text,
      title: options.title,
      kind: options.kind,
      buttons: { ok: options.okLabel ?? ok, cancel: options.cancelLabel ?? cancel },
    }),
  );
  // The host answers true for the ok button; anything else (cancel, closed) is a no.
  return answer === true;
}

export function confirm(text: string, options: ConfirmOptions = {}): Promise<boolean> {
  return twoButtons(text, options, 'OK', 'Cancel');
}

export function ask(text: string, options: ConfirmOptions = {}): Promise<boolean> {
  return twoButtons(text, options, 'Yes', 'No');
}

export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', defined({ ...options }));
}

export function save(options: SaveOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', defined({ ...options }));
}
