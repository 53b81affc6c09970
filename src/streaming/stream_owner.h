// The device has one stream, and it belongs to the driver object whose start started it. Other
// objects of the process (a host's probe, the next device of a device switch) leave it alone.
#pragma once

#include "common/srw_lock.h"

class AsioQuorvex;

// Makes `driver` the owner; false when another object's stream runs.
bool takeStream(AsioQuorvex* driver);
// `driver`'s stream has ended; the device is free.
void releaseStream(AsioQuorvex* driver);
// True when `driver` owns the stream, or none runs: only then may it end it.
bool mayEndStream(const AsioQuorvex* driver);

// Held by start and stop of every driver object while they change the stream: its owner, the
// device's streaming state, the notification events and the audio thread's record. A host that
// starts and stops one object on two threads at once (or restarts it inside a callback while
// another thread stops it) then leaves the stream running and owned, or stopped and free, never
// running without an owner, and the process starts one audio thread. Never held across a wait
// for the audio thread, which may be inside a host callback that calls start or stop itself, nor
// while the host is called: a caller waits only for another call's steps on the device. Not
// taken on the buffer-switch path.
extern SrwLock streamControl;

// Holds streamControl for its life.
class SCOPED_CAPABILITY StreamControlScope {
 public:
  StreamControlScope() ACQUIRE(streamControl);
  ~StreamControlScope() RELEASE();
  StreamControlScope(const StreamControlScope&) = delete;
  StreamControlScope& operator=(const StreamControlScope&) = delete;
};
