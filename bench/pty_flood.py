"""Raw pseudo-terminal baseline for bench/terminal.bench.mjs: runs a command on a pty of the
given size and reads its master side in 4,096-byte reads, as the host's reader does, until the
output ends. Prints {"bytes", "seconds"} as JSON.

Usage: python3 bench/pty_flood.py COLS ROWS COMMAND
"""
import fcntl
import json
import os
import pty
import struct
import sys
import termios
import time


def main() -> None:
    cols, rows, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("bash", ["bash", "-c", command])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    total = 0
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            # EIO: the child has gone and the slave side is closed.
            break
        if not chunk:
            break
        total += len(chunk)
    os.waitpid(pid, 0)
    print(json.dumps({"bytes": total, "seconds": time.perf_counter() - start}))


if __name__ == "__main__":
    main()
