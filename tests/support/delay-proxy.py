#!/usr/bin/env python3
"""delay-proxy.py --listen PORT --to PORT --delay-ms MS [--ready FILE]

A TCP proxy on 127.0.0.1 that hands every byte on MS milliseconds after it
arrived, in each direction, in order: a path with a round trip of twice MS
in front of a server on the same machine. A close is passed on after the
bytes before it. With --ready, writes the port and a newline to FILE once
listening. Runs until killed.
"""
import argparse
import asyncio
import os
import time


async def pipe(reader, writer, delay):
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                try:
                    writer.write_eof()
                except OSError:
                    pass
                return
            writer.write(data)
            await writer.drain()

    delivering = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((time.monotonic() + delay, data or None))
            if not data:
                break
        await delivering
    except (ConnectionError, OSError):
        delivering.cancel()


async def serve(args):
    delay = args.delay_ms / 1000

    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.to)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer, delay), pipe(server_reader, client_writer, delay))
        client_writer.close()
        server_writer.close()

    server = await asyncio.start_server(handle, "127.0.0.1", args.listen)
    if args.ready:
        port = server.sockets[0].getsockname()[1]
        with open(args.ready + ".tmp", "w") as f:
            f.write(f"{port}\n")
        os.rename(args.ready + ".tmp", args.ready)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--to", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, required=True)
    parser.add_argument("--ready")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
