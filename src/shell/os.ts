import { invoke } from './core';

const call = <T>(op: string) => invoke<T>(`plugin:os|${op}`);

export const platform = () => call<string>('platform');
export const arch = () => call<string>('arch');
export const family = () => call<string>('family');
export const type = () => call<string>('os_type');
export const version = () => call<string>('version');
export const locale = () => call<string | null>('locale');
