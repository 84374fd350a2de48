# Test sources and programs kept out of the test programs' unity builds
# (CONFCLIENT_TEST_UNITY_BATCH in ConfclientTesting.cmake).
#
# A unity source compiles several test files as one translation unit, so two
# files of a program may not both define a file-local helper of the same name
# (an anonymous-namespace function, fixture or constant), and no file may
# leave a macro behind that breaks the next one's headers (X11's None, Bool,
# Status before Qt's). The files below clash so with another file of their
# program and are compiled on their own; a file leaves this list once its
# helpers are renamed or moved into a header the program shares.
set(CONFCLIENT_TEST_UNITY_SKIP_SOURCES
  Application/App/tests/pages_program_test.cpp
  Application/Modules/CallManager/tests/call_windows_test.cpp
  audio_engine/source/zr_audio_alg/tests/echo_canceller_output_test.cpp
  audio_engine/source/zr_audio_alg/tests/echo_canceller_test.cpp
  engine/module/bandwidth_estimator/source/tests/group_test.cpp
  engine/module/bandwidth_estimator/source/tests/local_leg_test.cpp
  engine/video/capture/comm/tests/camera_capture_test.cpp
  engine/video/capture/comm/tests/content_capture_test.cpp
  engine/video/coding/fec/tests/rs_fec_packets_test.cpp
  engine/video/coding/fec/tests/xor_fec_test.cpp
  engine/video/coding/recv/tests/depacketization_test.cpp
  engine/video/coding/recv/tests/frame_buffer_test.cpp
  engine/video/coding/send/tests/h263_rtp_interop_test.cpp
  engine/video/coding/send/tests/history_trends_test.cpp
  engine/video/coding/send/tests/vp8_rtp_interop_test.cpp
  engine/video/coding/tests/encoding/h263_encoder_test.cpp
  logicService/base/core/service/AudioD/tests/service_test.cpp
  platform/h323/tests/h460_test.cpp
  sip/call/tests/line_watchers_interop_test.cpp
  sip/call/tests/loopback_test.cpp
  sip/call/tests/sdp_nat_test.cpp
  sip/ua/tests/mwi_test.cpp
  sip/ua/tests/register_move_test.cpp
  sip/ua/tests/sipua_timer_test.cpp
  tests/interop/first_call/first_call_srtp_test.cpp
)

# Whole programs compiled file by file: their files leave macros behind that
# break the headers of the next file (Xlib's None, Status, True and False
# before Qt's headers, which take True and False away again). Helpers that
# several files of a program need live in a header of that program (or in
# tests/support), so that they do not clash when a new file moves the batches.
set(CONFCLIENT_TEST_UNITY_SKIP_PROGRAMS
  app_share_tests
)
