#pragma once
// The media layer: endpoint, codecs, RTP/RTCP, jitter buffer, streams,
// transports, the conference bridge, small ports, echo cancellation, the
// sound port and the audio-device framework.
#include <pjmedia/audiodev.h>
#include <pjmedia/codec.h>
#include <pjmedia/codecs.h>
#include <pjmedia/conference.h>
#include <pjmedia/echo.h>
#include <pjmedia/endpoint.h>
#include <pjmedia/jbuf.h>
#include <pjmedia/plc.h>
#include <pjmedia/ports.h>
#include <pjmedia/rtcp.h>
#include <pjmedia/rtp.h>
#include <pjmedia/sound_port.h>
#include <pjmedia/stream.h>
#include <pjmedia/transport.h>
#include <pjmedia/transport_srtp.h>
#include <pjmedia/transport_udp.h>
