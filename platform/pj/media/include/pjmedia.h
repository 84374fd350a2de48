#pragma once
// The media layer: endpoint, codecs, RTP/RTCP, jitter buffer, streams,
// transports, the conference bridge, small ports, echo cancellation, the
// sound port and the audio-device framework.
//
// Bringing it up for a call, in order:
//   pj_init(); pj_caching_pool_init(&cp, nullptr, 0);
//   pjmedia_aud_subsys_init(&cp.factory);
//   pjmedia_aud_register_factory(<the sound driver's factory function>);
//   pjmedia_endpt_create(&cp.factory, nullptr, 1, &endpt);   // worker receives RTP
//   pjmedia_codec_register_audio_codecs(endpt, &codecConfig);
//   pjmedia_conf_create(pool, 8, 16000, 1, 160, 16, 0, &conf);  // opens slot 0's device
//   per call: pjmedia_transport_udp_create3 -> pjmedia_transport_srtp_create
//     -> pjmedia_transport_srtp_start -> pjmedia_stream_create -> pjmedia_stream_start
//     -> pjmedia_conf_add_port(..., "audio_stream_port", ...) -> connect slots;
//   at the end remove the slot first, then destroy the stream and close the transport.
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
#include <pjmedia/transport_cbc.h>
#include <pjmedia/transport_srtp.h>
#include <pjmedia/transport_udp.h>
