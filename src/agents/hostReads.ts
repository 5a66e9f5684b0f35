// Reads for the agents' context, where a file or folder that cannot be read is simply absent.
import { hostCommands, type DirEntry } from '../lib/hostCommands';

export async function readOrNull(path: string): Promise<string | null> {
  try {
    return await hostCommands.readFile(path);
  } catch {
    return null;
  }
}

export async function listOrNull(path: string): Promise<DirEntry[] | null> {
  try {
    return await hostCommands.readDir(path);
  } catch {
    return null;
  }
}
