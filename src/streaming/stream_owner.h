// The device has one stream, and it belongs to the driver object whose start started it. Other
// objects of the process (a host's probe, the next device of a device switch) leave it alone.
#pragma once

class AsioQuorvex;

// Makes `driver` the owner; false when another object's stream runs.
bool takeStream(AsioQuorvex* driver);
// `driver`'s stream has ended; the device is free.
void releaseStream(AsioQuorvex* driver);
// True when `driver` owns the stream, or none runs: only then may it end it.
bool mayEndStream(const AsioQuorvex* driver);
