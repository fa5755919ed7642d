"""Sends one event and one exception to an ingestion endpoint with Debian's
python3-applicationinsights, with the same context as the installer's client.

usage: peer_send.py <endpoint url> <instrumentation key>
"""
import sys

from applicationinsights import TelemetryClient
from applicationinsights.channel import SynchronousQueue, SynchronousSender, TelemetryChannel, TelemetryContext

endpoint, key = sys.argv[1], sys.argv[2]
context = TelemetryContext()
context.instrumentation_key = key
context.application.ver = "2026-4-0108"
context.device.os_version = "windows"
context.cloud.role = "ZRK.Installer"
context.cloud.role_instance = "PEER-INSTANCE"
channel = TelemetryChannel(context, SynchronousQueue(SynchronousSender(endpoint)))
client = TelemetryClient(key, channel)
client.track_event("Post-Install Unerreichbare Endpunkte", {"KTS": "kts.zrk.invalid"})
try:
    raise RuntimeError("Installation: Schritt fehlgeschlagen")
except RuntimeError:
    client.track_exception(*sys.exc_info(), properties={"Context": "InstallerRun"})
client.flush()
