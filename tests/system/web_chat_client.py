"""A browser's chat channel, played by a WebSocket library: waits for the peer list to name the
peer, sends a text to that peer, then prints every chat event it receives until told to stop
(a line on stdin) or 20 seconds pass. Output: one JSON document per line."""
import asyncio
import json
import sys

import websockets


async def main(url, peer_address):
    async with websockets.connect(url, compression=None, open_timeout=10) as ws:
        async def events():
            sent = False
            async for frame in ws:
                message = json.loads(frame)
                print(json.dumps(message, ensure_ascii=False), flush=True)
                if message.get("cmd") == 2 and not sent and any(
                        p.get("address") == peer_address for p in message.get("data", [])):
                    await ws.send(json.dumps({"cmd": 1, "message": "from the browser <i>",
                                              "selectedDevice": peer_address,
                                              "isClip": False}))
                    sent = True
        await asyncio.wait_for(events(), 20)


try:
    asyncio.run(main(sys.argv[1], sys.argv[2]))
except (asyncio.TimeoutError, websockets.ConnectionClosed):
    pass
