// Keeps the processors out of deep idle states while boards run, when the "PowerCfg"
// settings ask for it. Linux stand-in for the power scheme: a PM QoS request, held by
// keeping the latency device open with 0 written to it.
#pragma once

void SetPowerScheme(bool running);

// True while this process holds a latency request (for tests).
bool PowerSchemeHeld();
