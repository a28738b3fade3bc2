#!/usr/bin/python3
"""A WebSocket client that is not ours (Debian's python3-websockets), for the HTTP client tests.

  ws_client.py URL echo FILE...      sends the text of each FILE as one message and writes the
                                     answer to FILE.echo
  ws_client.py URL end ping|empty    has one message echoed, then sends a ping or an empty
                                     message and prints how the channel went on: "closed CODE",
                                     "answered N" or "still open"

Every wait is bounded; a failure prints a traceback and exits non-zero.
"""
import asyncio
import sys

import websockets

WAIT = 10  # seconds for any one step


def connect(url):
    return websockets.connect(url, open_timeout=WAIT, close_timeout=WAIT, max_size=None)


async def echo(url, files):
    async with connect(url) as ws:
        for name in files:
            with open(name, encoding='utf-8', newline='') as f:
                text = f.read()
            await ws.send(text)
            answer = await asyncio.wait_for(ws.recv(), WAIT)
            with open(name + '.echo', 'w', encoding='utf-8', newline='') as f:
                f.write(answer)
            print('echoed', len(text.encode('utf-8')), flush=True)


async def end(url, how):
    async with connect(url) as ws:
        await ws.send('before')
        print('before', await asyncio.wait_for(ws.recv(), WAIT), flush=True)
        pong = None
        if how == 'ping':
            pong = await ws.ping()
        else:
            await ws.send('')
        try:
            answer = await asyncio.wait_for(ws.recv(), WAIT)
            print('answered', len(answer), flush=True)
        except websockets.ConnectionClosed:
            print('closed', ws.close_code, flush=True)
        except asyncio.TimeoutError:
            print('still open', flush=True)
        if pong is not None and pong.done() and not pong.cancelled():
            pong.exception()  # taken, so that asyncio does not report it as lost


def main(argv):
    if len(argv) < 4 or argv[2] not in ('echo', 'end'):
        sys.exit(__doc__)
    url, mode, rest = argv[1], argv[2], argv[3:]
    asyncio.run(echo(url, rest) if mode == 'echo' else end(url, rest[0]))


if __name__ == '__main__':
    main(sys.argv)
