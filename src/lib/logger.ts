// Scoped logging to the web view's developer console only: no file, no host, no history.
import { maskValue, maskSecrets } from './secretMask';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

const LEVELS: Record<LogLevel, number> = { debug: 10, info: 20, warn: 30, error: 40 };

// Fixed in the shipped UI, so debug records never print.
const THRESHOLD: LogLevel = 'info';

export interface Logger {
  debug(message: string, extra?: unknown): void;
  info(message: string, extra?: unknown): void;
  warn(message: string, extra?: unknown): void;
  error(message: string, extra?: unknown): void;
}

export function writeLogLine(level: LogLevel, scope: string, message: string, extra?: unknown): void {
  if (LEVELS[level] < LEVELS[THRESHOLD]) return;
  // Whatever a feature passes on may hold a provider's echo of the user's key.
  const line = maskSecrets(`[${level}] ${scope}: ${message}`);
  const out = level === 'error' ? console.error : level === 'warn' ? console.warn : console.log;
  // Only undefined is left out: null is a value worth seeing.
  if (extra === undefined) out(line);
  else out(line, maskValue(extra));
}

export function createLogger(scope: string): Logger {
  return {
    debug: (message, extra) => writeLogLine('debug', scope, message, extra),
    info: (message, extra) => writeLogLine('info', scope, message, extra),
    warn: (message, extra) => writeLogLine('warn', scope, message, extra),
    error: (message, extra) => writeLogLine('error', scope, message, extra),
  };
}
