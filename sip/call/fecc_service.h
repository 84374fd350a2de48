#pragma once
// What the call layer needs of far-end camera control: a call's receive side
// (the local H.224 port) and transmit side (the peer's address and port), on
// the manager the user agent made. The service itself lives with camera
// control; it is not part of the call layer.

int CameraReceiveInit(void* manager, int cid, int local_port);
int CameraReceiveExit(void* manager, int cid);
int CameraTransmitInit(void* manager, int cid, const char* peer_addr, int peer_port, int payload_type,
                       int continue_period_ms, int follow_source);
int CameraTransmitExit(void* manager, int cid);
